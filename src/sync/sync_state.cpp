#include "sync/sync_state.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/fileio.h"
#include "core/log.h"
#include "core/ranked_mutex.h"
#include "i18n/i18n.h"
#include "icon/cache.h"
#include "platform/page_push.h"
#include "platform/page_hooks.h"
#include "platform/shell.h"
#include "store/item_norm.h"
#include "sync/sync_meta.h"
#include "text/base64.h"

namespace tavix::sync {
namespace fs = std::filesystem;
namespace {

// Evaluates the script in the dock page on the main thread, when the dock
// window exists by then (safe from any thread).
void post_to_dock(platform::Shell* shell, std::string script) { platform::push_to_page(shell, "dock", std::move(script)); }

}  // namespace

namespace {
std::string dump_compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

std::string to_json_text(const SyncSnapshot& s) {
  nlohmann::json blobs = nlohmann::json::object();
  for (const auto& [k, v] : s.blobs) blobs[k] = v;
  std::string out = "{\"items\":";
  out += write_compact(s.items);
  out += ",\"icons\":";
  out += dump_compact(s.icons);
  out += ",\"blobs\":";
  out += dump_compact(blobs);
  out += ",\"updatedAt\":";
  out += dump_compact(s.updatedAt);
  out += ",\"device\":";
  out += dump_compact(s.device);
  out += '}';
  return out;
}

std::string to_json_text(const ApplyResult& r) {
  return "{\"items\":" + std::to_string(r.items) + ",\"blobs\":" + std::to_string(r.blobs) +
         ",\"dropped\":" + std::to_string(r.dropped) + "}";
}

Result<SyncSnapshot> get_sync_state(store::ItemStore& store, AppState& st, const std::vector<std::string>& need,
                                    std::string device) {
  TAVIX_TRY(store.ensure_items_loaded(st));
  SyncSnapshot s;
  s.items = st.items();
  auto dir = store.config_dir();
  s.icons = icon::load_icons_json_value(dir);
  s.blobs = icon::read_icon_blobs(dir, need);
  s.updatedAt = sync_updated_at(dir);
  s.device = std::move(device);
  return s;
}

Result<ApplyResult> apply_sync_state(store::ItemStore& store, const store::Ctx& c, ApplyInput in) {
  std::lock_guard apply(store.peer_apply_lock());
  TAVIX_TRY(store.ensure_items_loaded(c.state));
  auto dir = store.config_dir();
  ApplyResult res;
  // Only an icons map is stored. Anything else would read as an empty index
  // and lose every icon: the local icons.json stays, the value counts as
  // dropped, and the rest of the state applies.
  const bool icons_ok = icon::read_icons_value(in.icons).ok();
  if (!icons_ok) {
    log_line("store", "sync: the peer's icons are not an icon index; the local icons.json is kept");
    ++res.dropped;
  }

  for (const auto& [key, b64] : in.blobs) {
    if (!icon::is_icon_hash(key)) {
      ++res.dropped;
      continue;
    }
    // Peers send blobs as pages do: the lenient reading.
    auto bytes = text::base64_decode<std::string>(b64, text::Base64Rule::Lenient);
    // A hash in capitals names the same file (icon_file_name).
    if (!bytes.ok() || icon::icon_file_hash(*bytes) != icon::icon_file_name(key) || !icon::icon_image_mime(*bytes)) {
      ++res.dropped;
      continue;
    }
    // Files are named by their bytes' hash, and a state carries every blob
    // the server holds, mostly ones this machine stores already: a file
    // holding these very bytes is left alone (one that differs is repaired).
    if (auto path = icon::icon_file_path(dir, key)) {
      FileRead have = read_file(*path);
      if (have.status == ReadStatus::Ok && have.bytes == *bytes) {
        ++res.blobs;
        continue;
      }
    }
    Status w = icon::write_icon_file(dir, key, *bytes);
    if (!w.ok()) return Error{w.error()};
    ++res.blobs;
  }

  // Merged over the file's current entries under the icons.json lock, so a
  // background refresh writing at the same time loses nothing either.
  if (icons_ok) TAVIX_TRY(icon::save_icons_json_value(dir, in.icons));

  // A peer's item goes through the same rules as a local edit. One that
  // fails them is kept as it came: dropping it here would make the next
  // local push delete it on every machine.
  std::vector<Item> items;
  items.reserve(in.items.size());
  for (auto& it : in.items) {
    Item original = it;
    auto n = store::normalize_item(std::move(it));
    if (n.ok()) {
      items.push_back(std::move(n).value());
    } else {
      log_line("store", "sync: item \"" + original.id + "\" kept as received: " + n.error());
      items.push_back(std::move(original));
    }
  }

  // The first apply on a machine that never synced replaces a list the user
  // built here; keep a copy of it beside items.json.
  if (load_sync_meta(dir).lastSyncAt.empty() && store::holds_more_than_seeds(c.state.items())) {
    std::error_code ec;
    fs::copy_file(store.items_path(), free_sibling_name(store.items_path(), ".presync"),
                  fs::copy_options::none, ec);
    if (ec) return err("cannot keep a copy of items.json before the first sync: " + ec.message());
  }
  res.items = items.size();
  std::set<std::string> kept;
  for (const auto& it : items) kept.insert(it.id);

  // The dock is handed the new list with its refresh, so it draws without
  // asking for the thousand items back, and while items.json is still being
  // written. Posted under the items lock: a local edit right after this
  // apply broadcasts after it, and the dock ends on the newer list.
  std::string refresh = platform::page_hook_call("__dockRefresh", write_compact(items));
  std::vector<Item> before =
      store.replace_all(c.state, std::move(items), [&] { post_to_dock(c.shell, std::move(refresh)); });
  TAVIX_TRY(store.save_items(c.state));

  const ItemEvents& events = store.events();
  std::set<std::string> gone;
  for (const auto& it : before)
    if (!kept.count(it.id) && gone.insert(it.id).second) {
      events.item_windows_close.notify(it.id);
      events.item_removed.notify(it.id);
    }

  update_sync_meta(dir, store.sync_meta_lock(), [&](SyncMeta& m) {
    if (!in.updatedAt.empty()) m.updatedAt = in.updatedAt;
    m.lastSyncAt = now_rfc3339();
  });
  events.sites_changed.notify();
  return res;
}

bool eval_in_dock(platform::Shell* shell, std::string script) {
  if (!shell || !shell->has_window("dock")) return false;
  platform::eval_in_window(shell, platform::ScriptWindow::Dock, std::move(script));
  return true;
}

Status sync_command(platform::Shell* shell, std::string_view what) {
  if (what != "push" && what != "pull") return err(tr_fmt("未知的同步指令: {other}", {{"other", what}}));
  std::string script = "window.__syncForce && window.__syncForce('" + std::string(what) + "')";
  if (!eval_in_dock(shell, std::move(script))) return err(tr("dock 窗口没有运行"));
  return {};
}

}  // namespace tavix::sync
