#include "image/bmp_file.h"

#include "core/byte_order.h"

namespace tavix::image {
std::string bmp_file(std::int32_t width, std::int32_t height, std::string_view bgra) {
  const auto pixel_bytes = static_cast<std::uint32_t>(bgra.size());
  std::string out;
  out.reserve(kBmpHeaderBytes + bgra.size());
  out += "BM";
  put_le32(out, static_cast<std::uint32_t>(kBmpHeaderBytes) + pixel_bytes);
  put_le16(out, 0);
  put_le16(out, 0);
  put_le32(out, static_cast<std::uint32_t>(kBmpHeaderBytes));
  put_le32(out, 108);
  put_le32(out, static_cast<std::uint32_t>(width));
  // Negated in unsigned arithmetic: the same bits as -height, without the
  // overflow of negating INT32_MIN.
  put_le32(out, 0u - static_cast<std::uint32_t>(height));
  put_le16(out, 1);   // planes
  put_le16(out, 32);  // bits per pixel
  put_le32(out, 3);   // BI_BITFIELDS
  put_le32(out, pixel_bytes);
  put_le32(out, 0);  // horizontal resolution
  put_le32(out, 0);  // vertical resolution
  put_le32(out, 0);  // colours used
  put_le32(out, 0);  // important colours
  put_le32(out, 0x00FF0000);
  put_le32(out, 0x0000FF00);
  put_le32(out, 0x000000FF);
  put_le32(out, 0xFF000000);
  put_le32(out, 0x57696E20);         // LCS_WINDOWS_COLOR_SPACE
  out.append(36 + 12, '\0');      // colour-space end points, three gammas
  out.append(bgra);
  return out;
}

}  // namespace tavix::image
