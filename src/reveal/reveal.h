// Opening a file with its default program, or its folder when the file is
// gone (the downloads list and the sticky notes' file rows). The desktop's
// opener, xdg-open, is started with an argument vector and not waited for;
// what it then does with the path is the desktop's. Main thread or any.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::reveal {

// What gets opened for `path`: the path itself when it is an existing file,
// else its parent when that is an existing folder, else the path as given.
// Always absolute (a relative path is taken against `base`), so the opener
// can never read it as one of its options. None for an empty path.
std::optional<std::filesystem::path> reveal_target(std::string_view path, const std::filesystem::path& base);

// xdg-open from the absolute entries of a PATH value: the first regular
// file the user may execute. None when there is none.
std::optional<std::filesystem::path> find_opener(std::string_view path_env);

struct Env {
  std::string path_env;         // the PATH to look for the opener in
  std::filesystem::path base;   // for relative paths
  std::function<Status(const std::filesystem::path& exe, const std::filesystem::path& target)> spawn;
};

// Opens reveal_target(path) with the opener. Never fails: a missing opener
// or a failed start is logged under "[reveal]" and otherwise ignored.
void reveal(std::string_view path, const Env& env);

}  // namespace tavix::reveal
