// Cleaning the media library's folder list (the mediaRoots preference) and
// the comparison key of a folder. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.h"

namespace tavix::medialib {

inline constexpr size_t kMaxRoots = 60;
inline constexpr size_t kMaxRootNameChars = 80;

// The path without trailing "/" characters, letter case and a trailing
// backslash kept: a folder written with and without its trailing "/" gives
// one key.
std::string media_root_key(std::string_view path);

// The key of a whole list: the count of roots, then every root's
// media_root_key in order, each with its length, so no two lists share a
// key. Names play no part; adding, removing or reordering roots changes it.
std::string roots_key(const std::vector<MediaRoot>& roots);

// For each root in order: the path trimmed (Unicode white space); empty or
// relative paths dropped; a path whose key an earlier root has dropped; the
// name trimmed, or the folder's last component when blank (the whole path
// for the file-system root), cut to 80 characters. At most 60 roots stay.
// The kept path is the trimmed text, a trailing separator included.
std::vector<MediaRoot> roots_canonical(const std::vector<MediaRoot>& roots);

}  // namespace tavix::medialib
