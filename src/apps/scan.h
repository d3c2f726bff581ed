// The installed applications: every freedesktop desktop entry (a regular
// file, or a link to one, named *.desktop) under the roots' "applications"
// folders, the user's root first. A desktop-file ID
// (the path below its root, "/" read as "-") met in an earlier root hides
// the same ID in later ones, even when the earlier entry is not shown; a
// name met earlier (any case) hides later entries of that name.
//
// Threads: safe from any thread (entries are read through the port's
// any-thread reader).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_apps.h"

namespace tavix::apps {

// Folders down to this many levels below a root are read.
inline constexpr int kMaxWalkDepth = 6;

struct AppEntry {
  std::string name;     // the entry's localised Name, trimmed
  std::string path;     // the entry file's full path
  std::string section;  // "A" … "Z", "#" or "其他"
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// Compact JSON array of {name, path, section}.
std::string apps_json(const std::vector<AppEntry>& apps);

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// $XDG_DATA_HOME/applications (default ~/.local/share), then each of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) with /applications.
std::vector<std::filesystem::path> application_roots(const EnvLookup& env);

// Walked depth-first in listing order; sorted by (section, name bytes),
// stable.
std::vector<AppEntry> scan_applications(const std::vector<std::filesystem::path>& roots,
                                        platform::DesktopApps& desktop);

}  // namespace tavix::apps
