/*
 * Checks decoded pictures, fills in missing alpha and packs one picture into a single-image .ico.
 * pixels_to_ico turns down unusable pixels itself, but repair_alpha does not compare the buffer
 * with the sides, so the size check belongs before it and packing after it.
 */
#include "icon_files/icon_pixels.h"

#include <vector>

#include "core/byte_order.h"
#include "icon_files/ico_file.h"

namespace tavix::icon_files {
bool pixels_usable(const IconPixels& p) {
  return p.width >= 1 && p.width <= kMaxIconSide && p.height >= 1 && p.height <= kMaxIconSide &&
         p.bgra.size() == static_cast<std::size_t>(p.width) * p.height * 4;
}

void repair_alpha(IconPixels& color, const IconPixels* mask) {
  const std::size_t n = color.bgra.size() / 4;
  // One non-zero alpha byte proves the channel is in use, so the picture stays as it is.
  for (std::size_t i = 0; i < n; ++i)
    if (color.bgra[4 * i + 3] != 0) return;
  if (mask && mask->width == color.width && mask->height == color.height) {
    const std::size_t common = std::min(n, mask->bgra.size() / 4);
    for (std::size_t i = 0; i < common; ++i)
      color.bgra[4 * i + 3] = mask->bgra[4 * i] == 0 ? static_cast<char>(0xFF) : '\0';
    return;
  }
  for (std::size_t i = 0; i < n; ++i) color.bgra[4 * i + 3] = static_cast<char>(0xFF);
}

std::optional<std::string> pixels_to_ico(const IconPixels& p) {
  if (!pixels_usable(p)) return std::nullopt;
  const std::uint32_t w = p.width, h = p.height;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // One bit per pixel, padded to 32 bits: width 48 gives (79 / 32) * 4 = 8 bytes.
  const std::size_t mask_row = ((w + 31) / 32) * 4;
  std::string dib;
  dib.reserve(40 + row * h + mask_row * h);
  put_le32(dib, 40);
  put_le32(dib, w);
  put_le32(dib, 2 * h);  // colour rows and mask rows
  put_le16(dib, 1);
  put_le16(dib, 32);
  put_le32(dib, 0);
  put_le32(dib, static_cast<std::uint32_t>(row * h));
  for (int i = 0; i < 4; ++i) put_le32(dib, 0);
  // The test before the decrement ends the unsigned count at row 0.
  for (std::uint32_t y = h; y-- > 0;) dib.append(p.bgra, y * row, row);
  dib.append(mask_row * h, '\0');
  IconImage img;
  img.planes = 1;
  img.bit_count = 32;
  // A byte cannot hold 256, so larger sides are stored as 0.
  img.width = w < 256 ? static_cast<std::uint8_t>(w) : 0;
  img.height = h < 256 ? static_cast<std::uint8_t>(h) : 0;
  img.colors = 0;
  img.bytes = std::move(dib);
  return build_ico_file({img});
}

}  // namespace tavix::icon_files
