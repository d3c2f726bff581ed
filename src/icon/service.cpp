/*
 * Answers questions about site icons from the icon cache in the configuration folder, fetches a
 * site's current icon on demand, and starts background refresh runs. A cache look-up turns the
 * caller's text into a key, finds that key in the freshly loaded icons file and follows the
 * entry's sha to a picture file; the answer is filed under the text as the caller wrote it.
 * Pictures sent by the phone form a second layer, phoneicons.json, which maps the sha of a cached
 * icon to the sha of its variant. Data URLs are remembered by sha and declared icon addresses by
 * key, while both JSON files are loaded again for each call.
 */
#include "icon/service.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "icon/cache.h"
#include "icon/discover.h"
#include "icon/local_ref.h"
#include "json/strict.h"
#include "platform/page_hooks.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "text/base64.h"

namespace tavix::icon {
namespace fs = std::filesystem;
namespace {

std::uint64_t system_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number,
  // so it is answered as 0.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// Answers a text with the bytes it carried itself; false when they are no image.
bool answer_bytes(IconAnswers& out, const std::string& u, const std::string& bytes) {
  auto mime = icon_image_mime(bytes);
  if (!mime) return false;
  // The text is its own source, so src repeats u, and the hash is taken from the bytes because no
  // cache entry is consulted.
  out[u] = IconAnswer{std::make_shared<const std::string>(icon_data_url(*mime, bytes)), icon_file_hash(bytes), u};
  return true;
}

using PhoneMap = std::map<std::string, std::string>;  // raw icon hash -> variant file

// A missing, unreadable or malformed file counts as an empty map, and values that are not strings
// are skipped. The callers hold phone_mu_ around this.
PhoneMap load_phone_icons(const fs::path& config) {
  PhoneMap m;
  if (config.empty()) return m;
  FileRead r = read_file(config / "phoneicons.json");
  if (r.status != ReadStatus::Ok) return m;
  // With exceptions turned off, broken JSON gives a discarded value, which the is_object test then
  // rejects.
  auto v = nlohmann::json::parse(r.bytes, nullptr, false);
  if (!v.is_object()) return m;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->is_string()) m[it.key()] = it->get<std::string>();
  return m;
}

// Gives a variant only when its file is still on disk. A mapping whose file was deleted counts as
// none, so readers fall back to the raw icon and store_phone_icons accepts a new variant for it.
std::optional<std::string> phone_icon_file_for_hash(const fs::path& config, const PhoneMap& m, const std::string& h) {
  if (!is_icon_hash(h)) return std::nullopt;
  auto it = m.find(h);
  if (it == m.end() || !is_icon_hash(it->second)) return std::nullopt;
  auto p = icon_file_path(config, it->second);
  std::error_code ec;
  if (!p || !fs::is_regular_file(*p, ec)) return std::nullopt;
  return it->second;
}

}  // namespace

std::string icon_answers_json(const IconAnswers& answers) {
  std::size_t bytes = 2;
  // The 40 covers the fixed text of one entry: key names, quotes, braces and comma come to 34
  // bytes, which leaves 6 for escapes. More escapes only make the string grow once more.
  for (const auto& [u, a] : answers) bytes += u.size() + a.data->size() + a.hash.size() + a.src.size() + 40;
  std::string out;
  out.reserve(bytes);
  out += '{';
  for (const auto& [u, a] : answers) {
    // A length above 1 means that an entry already follows the opening brace.
    if (out.size() > 1) out += ',';
    json::append_string(out, u);
    out += R"(:{"data":)";
    json::append_string(out, *a.data);
    out += R"(,"hash":)";
    json::append_string(out, a.hash);
    out += R"(,"src":)";
    json::append_string(out, a.src);
    out += '}';
  }
  out += '}';
  return out;
}

IconService::IconService(Options opts)
    : opts_(std::move(opts)), stopping_(std::make_shared<std::atomic<bool>>(false)) {
  if (!opts_.now) opts_.now = system_seconds;
  // CurlNet gets a bare pointer to the stop flag, so the flag has to live as long as the net does.
  // A net supplied through the options is not given the flag here.
  net_ = opts_.net ? opts_.net : std::make_shared<CurlNet>(fs::path(kCurlPath), stopping_.get());
}

IconService::~IconService() { stop(); }

// Nothing here clears the flag again, so start_icon_refresh answers false from then on.
void IconService::stop() { stopping_->store(true); }

IconAnswers IconService::cached_icon_answers(const std::vector<std::string>& urls) {
  IconAnswers out;
  if (opts_.config.empty()) return out;
  const IconCache icons = load_icons_json(opts_.config);
  auto folder = icons_dir(opts_.config);
  for (const auto& u : urls) {
    // A text given twice is answered once; one that found no picture the first time is simply
    // tried again.
    if (out.count(u)) continue;
    // Local references and data URLs are answered from their own bytes. If those cannot be read or
    // decoded, the text goes on to the cache look-up below; if they can but are no image, it is
    // left out.
    if (is_local_ref(u)) {
      if (auto bytes = read_local_icon(u, opts_.program_folder)) {
        answer_bytes(out, u, *bytes);
        continue;
      }
    } else if (u.size() >= 11 && u.starts_with("data:image/")) {
      if (auto bytes = decode_data_url(u)) {
        answer_bytes(out, u, *bytes);
        continue;
      }
    }
    auto key = icon_url_key(u);
    if (!key) continue;
    auto e = icons.find(*key);
    if (e == icons.end() || e->second.sha.empty()) continue;
    const std::string& sha = e->second.sha;
    std::shared_ptr<const std::string> data;
    {
      // The lock ends before the file is read, so two threads may both miss and build the same
      // data URL; the later one replaces the earlier under the same sha. A hit needs no file at
      // all.
      std::lock_guard lk(data_memo_mu_);
      if (auto m = data_memo_.find(sha); m != data_memo_.end()) data = m->second;
    }
    if (!data) {
      // Only file names in hash form are read: an entry cannot point outside the folder.
      if (!is_icon_hash(sha)) continue;
      FileRead r = read_file(*folder / icon_file_name(sha));
      if (r.status != ReadStatus::Ok) continue;
      auto mime = icon_image_mime(r.bytes);
      if (!mime) continue;
      data = std::make_shared<const std::string>(icon_data_url(*mime, r.bytes));
      std::lock_guard lk(data_memo_mu_);
      data_memo_[sha] = data;
    }
    out[u] = IconAnswer{std::move(data), sha, e->second.src};
  }
  log_line("icon", "cached_icons: " + std::to_string(out.size()) + "/" + std::to_string(urls.size()) + " from cache");
  return out;
}

std::map<std::string, PhoneIconRef> IconService::icons_for_urls(const std::vector<std::string>& urls) {
  std::map<std::string, PhoneIconRef> out;
  if (opts_.config.empty()) return out;
  const IconCache icons = load_icons_json(opts_.config);
  PhoneMap phone;
  {
    // One snapshot of the map serves all the texts, so the lock is not held while the icon files
    // are read.
    std::lock_guard lk(phone_mu_);
    phone = load_phone_icons(opts_.config);
  }
  for (const auto& u : urls) {
    if (out.count(u)) continue;
    auto key = icon_url_key(u);
    if (!key) continue;
    auto e = icons.find(*key);
    if (e == icons.end() || !is_icon_hash(e->second.sha)) continue;
    if (auto variant = phone_icon_file_for_hash(opts_.config, phone, e->second.sha)) {
      // The media type can be named without opening the file, because store_phone_icons accepts
      // nothing that lacks the PNG signature.
      out[u] = PhoneIconRef{*variant, "image/png"};
      continue;
    }
    auto file = icon_file_path(opts_.config, e->second.sha);
    if (!file) continue;
    // The file is read to learn its media type, which also keeps an unreadable icon from being
    // offered to the phone.
    FileRead r = read_file(*file);
    if (r.status != ReadStatus::Ok) continue;
    auto mime = icon_image_mime(r.bytes);
    if (!mime) continue;
    out[u] = PhoneIconRef{e->second.sha, *mime};
  }
  return out;
}

std::optional<IconBytes> IconService::icon_bytes_for_url(const std::string& url) {
  if (opts_.config.empty()) return std::nullopt;
  auto key = icon_url_key(url);
  if (!key) return std::nullopt;
  const IconCache icons = load_icons_json(opts_.config);
  auto e = icons.find(*key);
  if (e == icons.end() || !is_icon_hash(e->second.sha)) return std::nullopt;
  std::optional<std::string> variant;
  {
    std::lock_guard lk(phone_mu_);
    variant = phone_icon_file_for_hash(opts_.config, load_phone_icons(opts_.config), e->second.sha);
  }
  // Tries the variant first and the raw icon second. A null pointer stands for no variant, and a
  // variant that cannot be read or is no image also leads on to the raw icon.
  for (const std::string* name : std::initializer_list<const std::string*>{variant ? &*variant : nullptr, &e->second.sha}) {
    if (!name) continue;
    auto file = icon_file_path(opts_.config, *name);
    if (!file) continue;
    FileRead r = read_file(*file);
    if (r.status != ReadStatus::Ok) continue;
    if (auto mime = icon_image_mime(r.bytes)) return IconBytes{std::move(r.bytes), *mime};
  }
  return std::nullopt;
}

IconDataMap IconService::cached_icons(const std::vector<std::string>& urls) {
  IconDataMap out;
  // The data URL is copied because the memo shares it; hash and src belong to this temporary
  // answer alone and can be moved.
  for (auto& [u, a] : cached_icon_answers(urls)) out.emplace(u, IconData{*a.data, std::move(a.hash), std::move(a.src)});
  return out;
}

// Failed discoveries are remembered too, as an empty optional, so a site without an icon is not
// asked again until refresh_icon drops its key. Two callers that miss together both go to the
// network, and the later result stays.
std::optional<std::string> IconService::site_icon(const std::string& url) {
  auto key = icon_url_key(url);
  if (!key) return std::nullopt;
  {
    std::lock_guard lk(site_memo_mu_);
    if (auto it = site_memo_.find(*key); it != site_memo_.end()) return it->second;
  }
  auto found = discover_icon_url(*key, *net_);
  std::lock_guard lk(site_memo_mu_);
  site_memo_[*key] = found;
  return found;
}

Result<IconRefreshResult> IconService::refresh_icon(const std::string& url) {
  auto key = icon_url_key(url);
  if (!key) return err(tr("网址无效"));
  {
    std::lock_guard lk(site_memo_mu_);
    // Dropped before the download, so that after a failed refresh site_icon looks again and does
    // not repeat the old answer.
    site_memo_.erase(*key);
  }
  auto page = net_->fetch_page(*key);
  if (!page) return err(tr("打不开这个网址"));
  auto icon = parse_icon_links(page->final_url, page->body, *net_);
  if (!icon) return err(tr("没找到图标：页面没有声明，/favicon.ico 也不是图片"));
  {
    std::lock_guard lk(site_memo_mu_);
    site_memo_[*key] = *icon;
  }
  IconCache icons = load_icons_json(opts_.config);
  // A site without a cache entry is compared with empty fields, so its icon counts as changed. The
  // cache is only read here; the new picture goes back to the caller and is not stored.
  IconEntry old;
  if (auto it = icons.find(*key); it != icons.end()) old = it->second;
  const bool src_changed = old.src != *icon;
  // A data: address is the picture itself, so there is nothing to download. The hash stays empty
  // and the address alone decides whether the icon changed.
  if (icon->size() >= 5 && icon->starts_with("data:"))
    return IconRefreshResult{*icon, *icon, "", src_changed, src_changed ? tr("已找到新的图标地址") : tr("图标已是最新")};
  auto bytes = net_->fetch_icon_bytes(*icon);
  if (!bytes) return err(tr("图标文件下载失败"));
  auto mime = icon_image_mime(*bytes);
  if (!mime) return err(tr("图标地址返回的不是图片（可能是 404 页面）"));
  std::string hash = icon_file_hash(*bytes);
  const bool hash_changed = old.sha != hash;
  log_line("icon", "refresh_icon " + redact_key(*key) + " -> " + *mime + ", " + std::to_string(bytes->size()) + " bytes");
  // A new address takes precedence in the message. With the same address but different bytes,
  // src_changed is false and hash_changed is true, so the result is still marked as changed, with
  // the second message.
  std::string message = src_changed ? tr("已找到新的图标地址") : hash_changed ? tr("已更新图标") : tr("图标已是最新");
  return IconRefreshResult{*icon, icon_data_url(*mime, *bytes), hash, src_changed || hash_changed, message};
}

std::string IconService::icon_preview(const std::string& src) const {
  // The qualifier is needed: without it the name would mean this member, which takes one argument.
  return icon::icon_preview(src, opts_.program_folder);
}

std::uint64_t IconService::store_phone_icons(const std::vector<PhoneIconPush>& entries) {
  if (entries.empty()) return 0;
  const IconCache cache = load_icons_json(opts_.config);
  // Held from loading the map until it is written back, so that two pushes at once cannot lose
  // each other's mappings.
  std::lock_guard lk(phone_mu_);
  PhoneMap map = load_phone_icons(opts_.config);
  std::uint64_t count = 0;
  for (const auto& e : entries) {
    auto key = icon_url_key(e.url);
    if (!key) continue;
    auto c = cache.find(*key);
    // The phone names the raw icon its variant was made from. If the cached icon has changed since
    // then, the variant is stale and is skipped.
    if (c == cache.end() || e.hash != c->second.sha) continue;
    const std::string& sha = c->second.sha;
    // The first usable variant stays. As the map is updated inside the loop, this also skips a
    // second entry for the same icon in one push.
    if (phone_icon_file_for_hash(opts_.config, map, sha)) continue;
    // Tested before decoding, so an oversized text costs no decoding work or memory.
    if (e.b64.size() > kMaxPhoneB64) continue;
    auto png = text::base64_decode<std::string>(e.b64, text::Base64Rule::Lenient);
    if (!png.ok() || png->size() < 8 || !png->starts_with("\x89PNG\r\n\x1A\n") || !icon_image_mime(*png)) continue;
    std::string name = icon_file_hash(*png);
    // The picture is written before it is mapped, so a failed write leaves no mapping to a file
    // that was not stored.
    if (!write_icon_file(opts_.config, name, *png).ok()) continue;
    map[sha] = name;
    ++count;
  }
  if (count > 0) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : map) j[k] = v;
    (void)write_file_atomic(opts_.config / "phoneicons.json", j.dump(2), WriteOptions{false, 0644});
    // phone_mu_ is still held here, so the callback must not call, on this thread, a method that
    // takes it, such as icons_for_urls.
    if (opts_.phone_push_sites) opts_.phone_push_sites();
  }
  log_line("icon", "phone_icons: " + std::to_string(count) + "/" + std::to_string(entries.size()) + " new, " +
                       std::to_string(map.size()) + " raw icons mapped");
  return count;
}

void IconService::announce(const IconUpdate& u) const {
  std::string text = to_json_text(u);
  if (!opts_.shell) return;
  opts_.shell->emit("icon-updated", text);
  platform::eval_in_window(opts_.shell, platform::ScriptWindow::Dock, platform::page_hook_call("__applyIconUpdate", text));
}

bool IconService::start_icon_refresh(const std::vector<std::string>& urls) {
  // Unset functions stand for no items and no detected addresses, so the jobs then come from the
  // texts alone.
  std::vector<Item> items = opts_.items ? opts_.items() : std::vector<Item>{};
  std::map<std::string, std::string> runs = opts_.run_urls ? opts_.run_urls() : std::map<std::string, std::string>{};
  std::vector<IconJob> jobs = build_icon_jobs(urls, items, runs);
  if (jobs.empty() || !opts_.runtime || stopping_->load()) return false;
  RunOptions ro;
  ro.config = opts_.config;
  ro.program_folder = opts_.program_folder;
  ro.now = opts_.now;
  ro.stop = stopping_.get();
  // The job keeps the net and the stop flag alive; `this` outlives it (the
  // program destroys the runtime, joining its jobs, before this object).
  auto net = net_;
  auto stopping = stopping_;
  // The stopping capture is there for its lifetime only: ro.stop is a bare pointer into it, as
  // ro.net is into net. The lambda is mutable so that the job can complete its own copy of ro.
  return opts_.runtime->spawn_blocking([this, jobs = std::move(jobs), ro, net, stopping]() mutable {
    ro.net = net.get();
    ro.announce = [this](const IconUpdate& u) { announce(u); };
    run_icon_refresh(jobs, ro);
  });
}

}  // namespace tavix::icon
