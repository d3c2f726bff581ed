// A complete BMP file from 32-bit pixels with alpha: a 14-byte file header,
// a 108-byte version-4 info header with the four colour masks, then the
// pixels as given. The rows are stored top to bottom (negative height), so
// the pixels are copied without reordering.
//
// Pure function, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::image {

inline constexpr std::size_t kBmpHeaderBytes = 122;

// `bgra` holds width x height x 4 bytes, rows from the top, each pixel
// blue, green, red, alpha, no row padding. The length is not checked
// against the size: callers pass exactly that many bytes.
std::string bmp_file(std::int32_t width, std::int32_t height, std::string_view bgra);

}  // namespace tavix::image
