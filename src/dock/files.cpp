/*
 * Loads the dock's two JSON files and writes one of them back: the bytes from read_file pass
 * through skip_bom into the parser, and a failure at either step turns into defaults. The caller
 * gets no sign of that, so saving a loaded record can replace a file that merely failed to parse.
 */
#include "dock/files.h"

#include <system_error>

#include "core/fileio.h"
#include "core/paths.h"

namespace tavix::dock {

namespace {

std::string_view skip_bom(std::string_view s) {
  if (s.size() > 2 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

}  // namespace

DockSettings load_dock_settings_at(const std::filesystem::path& path) {
  FileRead f = read_file(path);
  if (f.status != ReadStatus::Ok) return {};
  auto r = read_json_text<DockSettings>(skip_bom(f.bytes));
  return r ? *r : DockSettings{};
}

Status save_dock_settings_at(const std::filesystem::path& path, const DockSettings& s) {
  // A folder that already exists leaves ec clear; a real failure returns here, before the write is
  // tried.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(ec.message());
  return write_file_atomic(path, write_pretty(s));
}

DockSettings load_dock_settings() { return load_dock_settings_at(config_dir() / "settings.json"); }

Status save_dock_settings(const DockSettings& s) { return save_dock_settings_at(config_dir() / "settings.json", s); }

AppPrefs read_prefs_file_at(const std::filesystem::path& path) {
  FileRead f = read_file(path);
  if (f.status != ReadStatus::Ok) return default_prefs();
  auto r = read_json_text<AppPrefs>(skip_bom(f.bytes));
  return r ? *r : default_prefs();
}

AppPrefs read_prefs_file() { return read_prefs_file_at(config_dir() / "prefs.json"); }

}  // namespace tavix::dock
