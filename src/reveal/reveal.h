// Opening a file with its default program, or its folder when the file is
// gone (the downloads list and the sticky notes' file rows), through the
// desktop's opener (platform/opener.h). Main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/opener.h"

namespace tavix::reveal {

// What gets opened for `path`: the path itself when it is an existing file,
// else its parent when that is an existing folder, else the path as given.
// Always absolute (a relative path is taken against `base`), so it means the
// same file whatever folder the opener works in. None for an empty path.
std::optional<std::filesystem::path> reveal_target(std::string_view path, const std::filesystem::path& base);

// Opens reveal_target(path). Never fails: without an opener, or for an empty
// path, nothing happens.
void reveal(std::string_view path, platform::Opener* opener, const std::filesystem::path& base);

}  // namespace tavix::reveal
