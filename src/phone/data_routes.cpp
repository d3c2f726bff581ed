// The phone's data routes: the service description, the dock's web sites
// and their icons, the clipboard history, the media session, the volume,
// the notebooks and the connected phones. Each reads a copy taken under its
// feature's lock; the action routes only post and answer at once.
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "clipboard/history.h"
#include "edge/media.h"
#include "filesearch/file_search.h"
#include "http/request_util.h"
#include "i18n/i18n.h"
#include "icon/service.h"
#include "notes/note_files.h"
#include "notes/notebooks.h"
#include "notes/assets.h"
#include "notes/folder.h"
#include "notes/tree.h"
#include "phone/routes.h"
#include "records/clip.h"
#include "records/notes.h"
#include "store/item_store.h"
#include "sync/sync_meta.h"
#include "text/trim.h"

namespace tavix::phone::routes {
namespace {

using nlohmann::json;
using http::json_error;

// A dock item the phone lists: any kind but the four that run programs,
// not hidden, with an address.
bool is_phone_site(const Item& it) {
  if (it.kind == "local" || it.kind == "remote" || it.kind == "extension" || it.kind == "indicator") return false;
  // An address of white space only counts as none.
  return !it.hidden && !text::trim(it.url).empty();
}

// Without an application state the list is empty; with one, the items are loaded if needed and
// copied, so callers filter and format their own vector.
std::vector<Item> item_copy(const RouteContext& ctx) {
  if (!ctx.app.state) return {};
  // A failed load leaves the list in memory as it is.
  if (ctx.shared->services.store) (void)ctx.shared->services.store->ensure_items_loaded(*ctx.app.state);
  return ctx.app.state->items();
}

HttpResponse bytes(std::string body, std::string_view mime) { return HttpResponse::raw(200, std::move(body), mime); }

json ok() { return json{{"ok", true}}; }

}  // namespace

HttpResponse hello(const RouteContext& ctx) {
  const PhoneServices& s = ctx.shared->services;
  return HttpResponse::json(200, json{{"service", "TavixDock phone API"},
                                      {"version", s.version},
                                      {"device", sync::device_name(s.computer_name)},
                                      {"features", {"clipboard", "notes", "files", "media", "sites", "volume"}}});
}

// Icons are asked for in one call with the addresses of all items, hidden ones included, and
// matched back by exact address; the filter runs only when the rows are built. A site without an
// icon is still listed, with empty hash and mime.
HttpResponse sites(const RouteContext& ctx) {
  std::vector<Item> items = item_copy(ctx);
  std::vector<std::string> urls;
  urls.reserve(items.size());
  for (const auto& it : items) urls.push_back(it.url);
  std::map<std::string, icon::PhoneIconRef> icons;
  if (ctx.shared->services.icons) icons = ctx.shared->services.icons->icons_for_urls(urls);
  json rows = json::array();
  for (const auto& it : items) {
    if (!is_phone_site(it)) continue;
    auto ic = icons.find(it.url);
    rows.push_back(json{{"id", it.id},
                        {"name", it.name},
                        {"url", it.url},
                        {"color", it.color},
                        {"hash", ic == icons.end() ? "" : ic->second.hash},
                        {"mime", ic == icons.end() ? "" : ic->second.mime},
                        {"badge", it.badge},
                        {"badgeColor", it.badgeColor}});
  }
  // Taken before the answer is built, because moving the rows into it leaves nothing to count.
  std::size_t total = rows.size();
  return HttpResponse::json(200, json{{"items", std::move(rows)}, {"total", total}});
}

// The listing's filter is applied again to the item found by id, so an id that sites() would leave
// out, such as a hidden item's, gets the same 404 as an unknown one.
HttpResponse site_icon(const RouteContext& ctx, const std::string& id) {
  std::optional<Item> item;
  if (ctx.app.state && ctx.shared->services.store) item = ctx.shared->services.store->find_item(*ctx.app.state, id);
  if (!item || !is_phone_site(*item)) return json_error(404, tr("没有这个站点"));
  std::optional<icon::IconBytes> icon;
  if (ctx.shared->services.icons) icon = ctx.shared->services.icons->icon_bytes_for_url(item->url);
  if (!icon) return json_error(404, tr("这个站点还没有图标"));
  return bytes(std::move(icon->bytes), icon->mime);
}

HttpResponse clipboard_list(const RouteContext& ctx) {
  std::vector<ClipRow> rows;
  if (auto* clip = ctx.shared->services.clip) {
    // Each clipboard route loads before it reads, so none depends on the list having been
    // requested first.
    clip->ensure_loaded();
    rows = clip->rows();
  }
  std::size_t total = rows.size();
  return HttpResponse::json(200, json{{"items", write_value(rows)}, {"total", total}});
}

HttpResponse clipboard_text(const RouteContext& ctx, const std::string& id) {
  std::optional<std::string> text;
  if (auto* clip = ctx.shared->services.clip) {
    clip->ensure_loaded();
    text = clip->full_text(id);
  }
  // Tests for a missing value, not for empty text: an empty text that was found is answered with
  // 200.
  if (!text) return json_error(404, tr("没有这条剪贴板记录"));
  return HttpResponse::json(200, json{{"id", id}, {"text", std::move(*text)}});
}

HttpResponse clipboard_image(const RouteContext& ctx, const std::string& id, bool thumbnail) {
  std::optional<clipboard::ClipPng> png;
  if (auto* clip = ctx.shared->services.clip) {
    clip->ensure_loaded();
    png = clip->image_png(id, thumbnail);
  }
  if (!png) return json_error(404, tr("没有这张图（或者这条记录不是图片）"));
  return bytes(std::move(png->png), "image/png");
}

HttpResponse media_state(const RouteContext& ctx) {
  edge::MediaState now;
  if (ctx.shared->services.media) now = ctx.shared->services.media->snapshot();
  // Parsed without exceptions: text that is not valid JSON comes back discarded and is answered as
  // null with status 200. Without a media service the default state goes through the same path.
  json value = json::parse(edge::media_json(now), nullptr, false);
  return HttpResponse::json(200, value.is_discarded() ? json(nullptr) : value);
}

HttpResponse media_art(const RouteContext& ctx) {
  std::optional<edge::MediaArt> art;
  if (ctx.shared->services.media) art = ctx.shared->services.media->art_snapshot();
  if (!art) return json_error(404, tr("现在没有封面"));
  return bytes(std::move(art->bytes), art->mime);
}

HttpResponse media_action(const RouteContext& ctx, std::uint64_t command) {
  // Lost when nothing runs the media session, as the answer does not wait.
  if (ctx.shared->services.media) ctx.shared->services.media->post_command(command);
  return HttpResponse::json(200, ok());
}

// Without a hook the default VolumeState is answered, so the keys are the same either way.
HttpResponse volume_state(const RouteContext& ctx) {
  const auto& h = ctx.shared->hooks;
  return HttpResponse::json(200, volume_value(h.volume_state ? h.volume_state() : VolumeState{}));
}

// Accepts a whole decimal number, with white space around it or not, and limits it to 0..100: 30
// stays 30, 150 gives 100 and -5 gives 0. A missing or empty level, 30.5, 12a and a number beyond
// 32 bits give no value.
std::optional<std::int32_t> volume_level_arg(const HttpRequest& req) {
  auto raw = http::query_param(req, "level");
  if (!raw) return std::nullopt;
  std::string_view t = text::trim(*raw);
  // from_chars takes a minus but no plus, so one plus is removed here. The second test is needed
  // because +-5 would otherwise be read as -5.
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-') || t.starts_with('+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return std::clamp<std::int32_t>(v, 0, 100);
}

// The answer repeats the limited level that was asked for, not one read back, and is the same when
// no hook is set: ?level=150 answers 100.
HttpResponse volume_set(const RouteContext& ctx, const HttpRequest& req) {
  auto level = volume_level_arg(req);
  if (!level) return json_error(400, tr("音量要写成 ?level=<0..100 的整数>"));
  if (ctx.shared->hooks.volume_set_level) ctx.shared->hooks.volume_set_level(*level);
  return HttpResponse::json(200, json{{"level", *level}, {"ok", true}});
}

HttpResponse volume_mute(const RouteContext& ctx) {
  if (ctx.shared->hooks.volume_toggle_mute) ctx.shared->hooks.volume_toggle_mute();
  return HttpResponse::json(200, ok());
}

HttpResponse notes_tree(const RouteContext& ctx) {
  // Read only: a phone's look creates neither the root nor a notebook; a
  // root that is not there has no notebooks.
  std::vector<NotebookNode> books;
  auto root_fd = notes::open_root(notes::notes_root(kernel::config_dir_of(ctx.app)), false, nullptr);
  if (root_fd.ok()) {
    notes::walk_notebooks(root_fd->get(), "", 0, [&](int dir_fd, const std::string& rel, std::uint32_t depth) {
      // An empty path is the root itself, not a notebook. Returning here also keeps the unsigned
      // depth - 1 from wrapping when the depth is 0.
      if (rel.empty()) return;
      // For work/2024 the name is 2024, rel stays the full path, and a walk depth of 2 is listed
      // as 1; a path without a slash is its own name.
      std::size_t slash = rel.rfind('/');
      books.push_back({slash == std::string::npos ? rel : rel.substr(slash + 1), rel, depth - 1,
                       notes::list_book_notes(dir_fd, rel)});
    });
  }
  return HttpResponse::json(200, json{{"books", write_value(books)}});
}

namespace {

// Falls back to UTF-8 when there is no file search service to ask.
std::string codeset_of(const RouteContext& ctx) {
  return ctx.shared->services.files ? ctx.shared->services.files->codeset() : std::string("UTF-8");
}

}  // namespace

// Every load failure becomes a 404 with the loader's own message, whatever its cause. The answer
// repeats book and name as requested.
HttpResponse note(const RouteContext& ctx, const std::string& book, const std::string& name) {
  auto n = notes::load_note(notes::notes_root(kernel::config_dir_of(ctx.app)), book, name, codeset_of(ctx));
  if (!n.ok()) return json_error(404, n.error());
  return HttpResponse::json(200, json{{"book", book}, {"name", name}, {"mtime", n->mtime}, {"text", std::move(n->text)}});
}

HttpResponse note_asset(const RouteContext& ctx, const std::string& book, const std::string& file) {
  auto a = notes::read_asset(notes::notes_root(kernel::config_dir_of(ctx.app)), book, file);
  if (!a.ok()) return json_error(404, a.error());
  return bytes(std::move(a->bytes), a->mime);
}

HttpResponse ws_clients(const RouteContext& ctx) {
  // An unset hook or a value that is not an array counts as no phones, so clients is always an
  // array and count its length.
  json rows = ctx.shared->hooks.ws_clients ? ctx.shared->hooks.ws_clients() : json::array();
  if (!rows.is_array()) rows = json::array();
  std::size_t count = rows.size();
  return HttpResponse::json(200, json{{"clients", std::move(rows)}, {"count", count}});
}

}  // namespace tavix::phone::routes

namespace tavix::phone {

nlohmann::json volume_value(const VolumeState& v) {
  return nlohmann::json{{"available", v.available}, {"level", v.level}, {"muted", v.muted}};
}

}  // namespace tavix::phone
