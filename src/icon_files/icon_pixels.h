// Decoded icon pictures: 32-bit pixels, rows from the top, each pixel blue,
// green, red, alpha. The picture readers of the desktop hand them over in
// this form; here they are checked, given alpha when they have none, and
// turned into a one-image .ico.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::icon_files {

// Bitmaps larger than this on either side are refused.
inline constexpr std::uint32_t kMaxIconSide = 1024;

struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bgra;  // width * height * 4 bytes
};

// Each side 1 to 1024 and exactly width * height * 4 bytes.
bool pixels_usable(const IconPixels& p);

// A picture whose alpha bytes are all 0 gets alpha: from a mask of the same
// size (255 where the mask pixel's first byte is 0, else 0), or 255
// everywhere without one. A picture with any alpha is left alone.
void repair_alpha(IconPixels& color, const IconPixels* mask);

// One 32-bit DIB image (bottom-up rows and an all-zero 1-bit mask) in a
// .ico; none for pixels that are not usable.
std::optional<std::string> pixels_to_ico(const IconPixels& p);

}  // namespace tavix::icon_files
