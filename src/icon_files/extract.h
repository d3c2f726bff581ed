// Turning whatever a chosen file carries into one .ico file in an icons
// folder: .ico files as they are, shell links through their icon location
// or target, programs through their icon groups, desktop entries through
// their Icon, and any other file through the icon the desktop shows for its
// type. The file goes beside an installed program when that folder can be
// written, else into the configuration folder's icons; a program that runs
// from its build tree always uses the configuration folder's, so running it
// there leaves the build's folders as the build made them.
//
// Threads: extract_icon_from runs where its caller does; the desktop's
// pictures come through the two functions of the environment, which the
// caller supplies for its own thread (the command runs on the main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "icon_files/shell_link.h"

namespace tavix::icon_files {

struct ExtractedIcon {
  std::string src;    // "icons\<file>" beside the program, else the full path
  std::string data;   // data:image/x-icon;base64,…
  std::string name;   // the chosen file's name
  std::string path;   // the .ico written or reused
  std::string sizes;  // "256, 48, 32, 16"
};

// Compact JSON, keys in the order above.
std::string extracted_icon_json(const ExtractedIcon& e);

using IconSource = std::function<std::optional<std::string>(const std::filesystem::path&)>;

struct ExtractEnv {
  std::optional<std::filesystem::path> program_dir;  // none: unknown
  std::filesystem::path config;                      // empty: unknown
  EnvLookup env;                                     // %NAME% references
  IconSource type_icon;     // .ico of the icon the desktop shows for a file's type
  IconSource desktop_icon;  // .ico of a desktop entry's Icon
};

Result<ExtractedIcon> extract_icon_from(const std::filesystem::path& path, const ExtractEnv& env);

// The file the build writes at the top of its build tree (CMakeLists.txt).
inline constexpr const char* kBuildTreeMarker = "tavix-build-tree";

// True when the program's folder, or a folder above it, holds the build
// tree's marker: the program runs from where it was built (the dock at the
// top of the tree, the test programs below it), not from an installation.
bool runs_from_build_tree(const std::filesystem::path& program_dir);

}  // namespace tavix::icon_files
