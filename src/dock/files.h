// The two files the dock reads until the store's own readers take over:
// settings.json (the dock's edge and monitor) and prefs.json (only read).
// Both readers never fail: a missing, unreadable or invalid file gives the
// defaults, and the file is left as it is.
//
// Safe from any thread (no state; the file system orders the rest).
#pragma once

#include <filesystem>

#include "core/result.h"
#include "records/dock.h"
#include "records/prefs.h"

namespace tavix::dock {

DockSettings load_dock_settings_at(const std::filesystem::path& path);
// Pretty-printed, two-space indentation, no final line feed; the folder is
// created when missing.
Status save_dock_settings_at(const std::filesystem::path& path, const DockSettings& s);

// config_dir()/settings.json.
DockSettings load_dock_settings();
Status save_dock_settings(const DockSettings& s);

// config_dir()/prefs.json as stored (defaults for what it does not hold).
AppPrefs read_prefs_file_at(const std::filesystem::path& path);
AppPrefs read_prefs_file();

}  // namespace tavix::dock
