// Packed DIBs built field by field for the clipboard tests.
#pragma once

#include <cstdint>
#include <string>

#include "clipboard/dib.h"

namespace tavix::testing {

inline void put32(std::string& b, size_t off, std::uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4, '\0');
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put16(std::string& b, size_t off, std::uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2, '\0');
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

// A header of `header` bytes with the fields parse_dib reads, padded with
// zeros to `total` bytes.
inline std::string dib_header(std::uint32_t header, std::int32_t w, std::int32_t h, std::uint16_t bits,
                              std::uint32_t compression, size_t total, std::uint32_t colours = 0) {
  std::string b(total, '\0');
  put32(b, 0, header);
  put32(b, 4, static_cast<std::uint32_t>(w));
  put32(b, 8, static_cast<std::uint32_t>(h));
  put16(b, 12, 1);
  put16(b, 14, bits);
  put32(b, 16, compression);
  put32(b, 32, colours);
  b.resize(total, '\0');
  return b;
}

// The clip editor's form: a 108-byte header, 32-bit bit fields with the
// standard masks and an alpha mask, top-down, then `bgra`.
inline std::string edited_dib(std::int32_t w, std::int32_t h, const std::string& bgra) {
  std::string b = dib_header(108, w, -h, 32, 3, 108);
  put32(b, 40, 0x00FF0000);
  put32(b, 44, 0x0000FF00);
  put32(b, 48, 0x000000FF);
  put32(b, 52, 0xFF000000);
  return b + bgra;
}

// A bottom-up 24-bit BI_RGB picture whose pixel (x, y from the top) has
// blue x, green y, red x + y.
inline std::string rgb24_dib(std::int32_t w, std::int32_t h) {
  const size_t stride = ((24u * w + 31) / 8) & ~3u;
  std::string b = dib_header(40, w, h, 24, 0, 40 + stride * h);
  for (std::int32_t y = 0; y < h; ++y) {
    size_t row = 40 + stride * static_cast<size_t>(h - 1 - y);
    for (std::int32_t x = 0; x < w; ++x) {
      b[row + x * 3] = static_cast<char>(x & 0xFF);
      b[row + x * 3 + 1] = static_cast<char>(y & 0xFF);
      b[row + x * 3 + 2] = static_cast<char>((x + y) & 0xFF);
    }
  }
  return b;
}

// An 8-bit palette picture (256 colours, all zero).
inline std::string pal8_dib(std::int32_t w, std::int32_t h) {
  const size_t stride = ((8u * w + 31) / 8) & ~3u;
  return dib_header(40, w, h, 8, 0, 40 + 1024 + stride * h);
}

}  // namespace tavix::testing
