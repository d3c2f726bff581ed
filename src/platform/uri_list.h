// The local paths in a text/uri-list drop (what a file manager hands over
// when files are dragged onto a window).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::platform {

// One URI a line (CRLF or LF); "#" lines are comments. Only file: URIs of
// this machine (no host, "localhost", or this machine's host name, in any
// case) give a path, percent-decoded, in the order listed; a line that is
// not such a URI, or whose escapes are broken or decode to a NUL, is
// skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// One file: URI by the same rules: its local path, or nothing.
std::optional<std::string> local_file_path(std::string_view uri);

}  // namespace tavix::platform
