// The .ico format as this program writes and accepts it: one directory of
// 16-byte entries, then the image bytes (PNG streams or DIBs, copied as they
// come) in the same order, without padding.
//
// Pure functions, any thread; read_ico_file reads one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::icon_files {

// Files outside this size range are not read as icons.
inline constexpr std::uintmax_t kMinIcoFileBytes = 6;
inline constexpr std::uintmax_t kMaxIcoFileBytes = 4 * 1024 * 1024;

struct IconImage {
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint8_t width = 0;   // 0 stands for 256 or more
  std::uint8_t height = 0;  // likewise
  std::uint8_t colors = 0;
  std::string bytes;
};

// The directory and the images in the given order; each entry's reserved
// byte is 0 whatever the source had.
std::string build_ico_file(const std::vector<IconImage>& images);

// The distinct widths of the directory's entries (0 read as 256), largest
// first, joined by ", "; entries cut off by the end of the bytes are not read.
std::string ico_sizes_text(std::string_view ico);

// An existing regular file of 6 bytes to 4 MiB whose bytes sniff as an icon,
// answered unchanged; anything else gives none.
std::optional<std::string> read_ico_file(const std::filesystem::path& path);

}  // namespace tavix::icon_files
