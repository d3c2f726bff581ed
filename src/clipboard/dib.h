// The clipboard history's image layer. Pictures travel as packed DIBs (an
// info header, optional colour masks and palette, then the pixel rows, no
// file header): that is how the clipboard carries them, how the clip editor
// hands back an edited picture, and what an entry's bitmap file holds after
// its 14-byte file header. This layer lays such DIBs out (parse_dib), checks
// one handed in for a new entry (check_dib), turns the layouts it knows into
// plain top-down BGRA pixels (dib_to_bgra), and scales pixels down for the
// thumbnails.
//
// Every read is bounds-checked by parse_dib: whatever the bytes hold, no
// function here reads outside them.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::clipboard {

inline constexpr std::uint32_t kDibMaxSide = 16384;
// The largest DIB the clip editor may hand in (that value itself allowed).
inline constexpr std::size_t kEditedDibMaxBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kBmpFileHeaderBytes = 14;
inline constexpr std::uint32_t kThumbMaxSide = 128;

struct DibInfo {
  std::uint32_t red_mask = 0;    // 0 unless compression is 3
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
  std::uint32_t alpha_mask = 0;  // 0 unless compression is 3 and the header has one
  std::uint64_t pixel_offset = 0;
  std::uint64_t stride = 0;      // a multiple of 4
  std::uint32_t width = 0;       // 1 to 16384
  std::uint32_t height = 0;      // absolute, 1 to 16384
  std::uint32_t compression = 0;
  std::uint16_t bit_count = 0;
  bool top_down = false;
  friend bool operator==(const DibInfo&, const DibInfo&) = default;
};

// The little-endian value at `offset`; the caller keeps offset + 4 inside.
std::uint32_t read_dib_u32(std::string_view dib, std::size_t offset);

// The layout of the DIB, or none when it is not one this layer can lay out
// (too short, a header or size out of range, rows missing).
std::optional<DibInfo> parse_dib(std::string_view dib);

// Top-down BGRA pixels (width x height x 4) for 24-bit BI_RGB, 32-bit BI_RGB
// and 32-bit BI_BITFIELDS with the standard masks; none for anything else.
std::optional<std::string> dib_to_bgra(std::string_view dib, const DibInfo& info);

// A DIB handed in to become a new entry: only the edited-image form (32-bit
// BI_BITFIELDS with the standard masks, top-down, at most 16 MiB) passes.
// The errors are the page's texts: "图片太大了", "图片数据不是一个能读的 DIB",
// "图片数据的格式不对".
Result<DibInfo> check_dib(std::string_view dib);

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The thumbnail's size: the longest side cut to 128 when it is 129 or more
// (a side that rounds to 0 becomes 1), else the picture's own size.
Size thumb_size(std::uint32_t w, std::uint32_t h);

// The thumbnail's top-down BGRA pixels at thumb_size: the picture itself
// when it is small enough, else its box average by integer box averaging
// (each output pixel is the floor of the mean of the source pixels its box
// covers, the boxes of neighbours overlapping where the sizes do not
// divide); none for a layout
// dib_to_bgra does not convert.
std::optional<std::string> dib_thumbnail(std::string_view dib, const DibInfo& info);

// The file header that makes a stored DIB a BMP file: "BM", the file size,
// zero, and the offset of the pixel bits in the file.
std::string bmp_file_header(std::uint64_t dib_bytes, std::uint64_t pixel_offset);

}  // namespace tavix::clipboard
