/*
 * Serves the list, launch and icon requests. list_apps keeps its result for launch_app, which
 * starts only what is on that list. app_icons answers at once from the cache, looks up a source
 * picture for each path it lacks and hands these to extract on the blocking pool, which stores the
 * pictures and pushes each one to the page. The list is shared under list_mu_; the job shares just
 * the running flag, through a shared_ptr, and otherwise works on copies.
 */
#include "apps/service.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "image/bmp_file.h"
#include "core/fileio.h"
#include "i18n/i18n.h"
#include "icon_files/icon_pixels.h"
#include "icon/cache.h"
#include "platform/desktop_apps.h"
#include "platform/page_push.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "text/ascii.h"

namespace tavix::apps {
namespace {

namespace fs = std::filesystem;

const WriteOptions kCacheWrite{.fsync = false};

// Gives nullopt only for an unknown configuration folder; a failure to create the folder is not
// reported here.
std::optional<fs::path> appicons_dir(const fs::path& config) {
  if (config.empty()) return std::nullopt;
  fs::path dir = config / "appicons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::optional<fs::path> appicons_json_path(const fs::path& config) {
  if (config.empty()) return std::nullopt;
  return config / "appicons.json";
}

// Links are followed; a missing file, a folder or a pipe gives false.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One payload goes out twice, as an event and through the search page's hook.
void push_app_icon(platform::Shell* shell, const std::string& path, const std::string& data) {
  if (!shell) return;
  // The data URL is Base64 text, which JSON carries as it is: only the path
  // goes through the escaping writer.
  std::string payload = "{\"path\":" + nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  payload += ",\"data\":\"";
  payload += data;
  payload += "\"}";
  shell->emit("app-icon-updated", payload);
  platform::push_hook(shell, "search", "__applyAppIconUpdate", payload);
}

}  // namespace

std::map<std::string, std::string> load_appicons(const fs::path& config) {
  std::map<std::string, std::string> out;
  auto p = appicons_json_path(config);
  if (!p) return out;
  FileRead r = read_file(*p);
  if (r.status != ReadStatus::Ok) return out;
  // With exceptions off, broken JSON gives a discarded value, which the object test below turns
  // into an empty map.
  nlohmann::json j = nlohmann::json::parse(r.bytes, nullptr, false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  return out;
}

AppsService::AppsService(Options opts) : opts_(std::move(opts)) {}

std::vector<AppEntry> AppsService::list_apps() {
  auto apps = opts_.desktop ? scan_applications(opts_.roots, *opts_.desktop) : std::vector<AppEntry>{};
  // The scan above runs without the lock, so a slow disk does not hold up others who need the
  // list.
  std::lock_guard lk(list_mu_);
  kept_ = apps;
  return apps;
}

Status AppsService::launch_app(const std::string& path) {
  std::optional<std::vector<AppEntry>> list;
  {
    std::lock_guard lk(list_mu_);
    list = kept_;
  }
  // Before the first listing the scan is made here and not kept, so each launch scans again until
  // list_apps has run.
  if (!list) list = opts_.desktop ? scan_applications(opts_.roots, *opts_.desktop) : std::vector<AppEntry>{};
  const AppEntry* entry = nullptr;
  for (const auto& a : *list)
    if (a.path.size() == path.size() && text::iequals_ascii(a.path, path)) {
      entry = &a;
      break;
    }
  // From here on the listed entry's own path is used, not the caller's spelling, which may differ
  // in ASCII case.
  if (!entry) return err(tr("这个程序不在已发现的应用列表里"));
  if (!regular_file(entry->path)) return err(tr_fmt("找不到「{name}」的快捷方式", {{"name", entry->name}}));
  // A value is the failure code and nullopt means started; -1 stands for having no desktop port.
  auto code = opts_.desktop ? opts_.desktop->launch(entry->path) : std::optional<int>(-1);
  if (code)
    return err(tr_fmt("启动「{name}」失败（shell 返回 {code}）", {{"name", entry->name}, {"code", std::to_string(*code)}}));
  return {};
}

std::map<std::string, std::string> AppsService::app_icons(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> found;
  std::vector<Missing> missing;
  auto map = load_appicons(opts_.config);
  for (const auto& path : paths) {
    bool got = false;
    if (!opts_.config.empty()) {
      auto it = map.find(path);
      // The map comes from a file read as it stands, so a value must have the form of an icon hash
      // before it is joined to the folder as a file name.
      if (it != map.end() && icon::is_icon_hash(it->second)) {
        FileRead r = read_file(opts_.config / "appicons" / it->second, icon_files::kMaxIconSide * icon_files::kMaxIconSide * 4 + 4096);
        if (r.status == ReadStatus::Ok) {
          if (auto mime = icon::sniff_image_mime(r.bytes)) {
            found[path] = icon::icon_data_url(*mime, r.bytes);
            got = true;
          }
        }
      }
    }
    // Also reached when the cached file is unreadable or not a known image type, so a damaged
    // cache entry is extracted again.
    if (!got) missing.push_back({path, std::nullopt});
  }
  if (missing.empty() || !opts_.runtime || !opts_.desktop) return found;
  // The icon theme is read here, on the main thread; the job only decodes.
  for (auto& m : missing) {
    // A path the page names is read only when it is a regular file: a
    // named pipe would hold the main thread for good.
    auto entry = regular_file(m.path) ? opts_.desktop->read_entry(m.path) : std::nullopt;
    // The entry's own icon comes first, the icon for the file's type second. With neither, the job
    // skips the path.
    if (entry && !entry->icon.empty()) m.picture = opts_.desktop->icon_file(entry->icon, kAppIconSize);
    if (!m.picture) m.picture = opts_.desktop->type_icon_file(m.path, kAppIconSize);
  }
  // The job may outlive this object, so it gets copies. The desktop and shell are copied as
  // pointers only and must stay alive until it ends.
  auto shared = shared_;
  Options opts = opts_;
  (void)opts_.runtime->spawn_blocking(
      [shared, opts, missing = std::move(missing)]() mutable { extract(shared, opts, std::move(missing)); });
  return found;
}

void AppsService::extract(const std::shared_ptr<Shared>& shared, const Options& opts, std::vector<Missing> missing) {
  // exchange tests and sets in one step, so two jobs cannot both go on. The one turned away must
  // leave the flag alone, since it belongs to the other.
  if (shared->running.exchange(true)) return;
  auto dir = appicons_dir(opts.config);
  if (!dir) {
    shared->running.store(false);
    return;
  }
  // Loaded afresh, because an earlier job may have changed the file since app_icons read it;
  // entries outside this batch are carried over into the rewrite below.
  auto map = load_appicons(opts.config);
  for (const auto& m : missing) {
    if (!m.picture) continue;
    auto pic = opts.desktop->decode(*m.picture, kAppIconSize);
    if (!pic) continue;
    icon_files::IconPixels px{pic->width, pic->height, std::move(pic->bgra)};
    if (!icon_files::pixels_usable(px)) continue;
    icon_files::repair_alpha(px, nullptr);
    std::string bytes = image::bmp_file(static_cast<std::int32_t>(px.width), static_cast<std::int32_t>(px.height), px.bgra);
    std::string name = icon::icon_file_hash(bytes);
    // A cache file: lost in a crash, it is extracted again on a later request.
    if (!write_file_atomic(*dir / name, bytes, kCacheWrite).ok()) continue;
    // Set only after the picture is written, so a failed write adds no name to the map.
    map[m.path] = name;
    push_app_icon(opts.shell, m.path, icon::icon_data_url("image/bmp", bytes));
  }
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : map) j[k] = v;
  (void)write_file_atomic(*appicons_json_path(opts.config),
                          j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), kCacheWrite);
  // Cleared last, so the next job loads the finished map.
  shared->running.store(false);
}

}  // namespace tavix::apps
