// The names and texts of downloads: the default file name built from an
// address, the name a record shows, the plain name a suggested one is
// reduced to, and the user-facing text of each interrupt reason.
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::downloads {

// The last segment of the address's path with every character other than
// ASCII letters, digits, "-", "." and "_" turned into "_" (no
// percent-decoding); "download" when the path has no segments or the last
// one is empty.
std::string default_download_name(std::string_view url);

// A record's name: the file-name part of `path` when it has one, else the
// last non-empty "/" piece of the address before its "?" or "#", else
// "download".
std::string record_name(std::string_view path, std::string_view url);

// What the site suggested, reduced to one plain file name: the part after
// its last "/"; empty, "." or ".." give default_download_name(url).
std::string plain_suggested_name(std::string_view suggested, std::string_view url);

// The Chinese text of an interrupt reason (0 to 29; any other value gives
// "下载失败"); callers pass it through tr().
std::string_view reason_text(int reason);

}  // namespace tavix::downloads
