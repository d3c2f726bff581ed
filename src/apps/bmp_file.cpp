#include "apps/bmp_file.h"

namespace tavix::apps {
namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string bmp_file(std::int32_t width, std::int32_t height, std::string_view bgra) {
  const auto pixel_bytes = static_cast<std::uint32_t>(bgra.size());
  std::string out;
  out.reserve(kBmpHeaderBytes + bgra.size());
  out += "BM";
  put32(out, static_cast<std::uint32_t>(kBmpHeaderBytes) + pixel_bytes);
  put16(out, 0);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(kBmpHeaderBytes));
  put32(out, 108);
  put32(out, static_cast<std::uint32_t>(width));
  // Negated in unsigned arithmetic: the same bits as -height, without the
  // overflow of negating INT32_MIN.
  put32(out, 0u - static_cast<std::uint32_t>(height));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 3);   // BI_BITFIELDS
  put32(out, pixel_bytes);
  put32(out, 0);  // horizontal resolution
  put32(out, 0);  // vertical resolution
  put32(out, 0);  // colours used
  put32(out, 0);  // important colours
  put32(out, 0x00FF0000);
  put32(out, 0x0000FF00);
  put32(out, 0x000000FF);
  put32(out, 0xFF000000);
  put32(out, 0x57696E20);         // LCS_WINDOWS_COLOR_SPACE
  out.append(36 + 12, '\0');      // colour-space end points, three gammas
  out.append(bgra);
  return out;
}

}  // namespace tavix::apps
