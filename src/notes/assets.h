// Note pictures: stored once per day and content in the notebook's
// "assets" folder under a name made of the UTC date and the FNV-1a hash of
// the bytes, and read back with their MIME type.
//
// A new picture file is created exclusively (never replacing a file another
// writer made under the same name a moment earlier), and the folder is
// reached without following links like every other notes path.
//
// Threads: any thread; the file system is the only shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::notes {

inline constexpr std::uint64_t kMaxPictureBytes = 33'554'432;

// The 32-bit FNV-1a hash of the bytes.
std::uint32_t fnv1a32(std::string_view bytes);

// The asset file name's first part: "YYYY-MM-DD" of the UTC day holding
// `unix_seconds` (1970-01-01 for a time before it).
std::string utc_date(std::int64_t unix_seconds);

// Stores the picture and gives "assets/<file>".
Result<std::string> save_note_asset(const std::filesystem::path& root, std::string_view book, std::string_view ext,
                                    std::string_view bytes, std::int64_t unix_seconds);

// Reads a dropped picture file (links followed: the user chose it) and
// stores it; a folder or anything but a regular file is "只能拖图片进来".
Result<std::string> copy_asset(const std::filesystem::path& root, std::string_view book, std::string_view path,
                               std::int64_t unix_seconds);

struct Asset {
  std::string mime;
  std::string bytes;
};
Result<Asset> read_asset(const std::filesystem::path& root, std::string_view book, std::string_view file);

}  // namespace tavix::notes
