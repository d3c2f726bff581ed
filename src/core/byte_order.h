// Little-endian writers for the file formats we produce (.bmp, .ico): their
// headers are little-endian whatever the machine is.
#pragma once

#include <cstdint>
#include <string>

namespace tavix {

inline void put_le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace tavix
