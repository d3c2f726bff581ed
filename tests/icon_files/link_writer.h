// Writes small shell links (.lnk) for the tests: the header with an icon
// index, a LinkInfo with a local target path, the icon location as a
// Unicode string, and optionally the icon-environment block.
#pragma once

#include <cstdint>
#include <string>

namespace tavix::icon_files::testing {

struct LinkParts {
  std::string icon_location;  // UTF-8; empty: no icon location string
  std::int32_t index = 0;
  std::string target;         // local path; empty: no LinkInfo
  std::string env_icon;       // the icon-environment block's location
};

inline void put16(std::string& o, std::uint16_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// ASCII and two-byte UTF-8 only: what the tests write.
inline std::string utf16(const std::string& s) {
  std::string o;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC0 && i + 1 < s.size()) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
    put16(o, static_cast<std::uint16_t>(c));
  }
  return o;
}

inline std::string make_link(const LinkParts& s) {
  std::uint32_t flags = 0x80;  // unicode strings
  if (!s.target.empty()) flags |= 0x2;
  if (!s.icon_location.empty()) flags |= 0x40;
  if (!s.env_icon.empty()) flags |= 0x4000;
  std::string o;
  put32(o, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  o.append(reinterpret_cast<const char*>(clsid), 16);
  put32(o, flags);
  put32(o, 0);                // attributes
  o.append(24, '\0');         // three times
  put32(o, 0);                // file size
  put32(o, static_cast<std::uint32_t>(s.index));
  put32(o, 1);                // show command
  put16(o, 0);                // hot key
  o.append(10, '\0');         // reserved
  if (!s.target.empty()) {
    std::string volume;
    put32(volume, 0x11);
    put32(volume, 3);
    put32(volume, 0x1234);
    put32(volume, 0x10);
    volume.push_back('\0');
    const std::uint32_t header = 0x1C;
    const std::uint32_t vol_at = header;
    const std::uint32_t base_at = vol_at + static_cast<std::uint32_t>(volume.size());
    const std::uint32_t suffix_at = base_at + static_cast<std::uint32_t>(s.target.size()) + 1;
    const std::uint32_t size = suffix_at + 1;
    put32(o, size);
    put32(o, header);
    put32(o, 1);  // volume id and local base path
    put32(o, vol_at);
    put32(o, base_at);
    put32(o, 0);
    put32(o, suffix_at);
    o += volume;
    o += s.target;
    o.push_back('\0');
    o.push_back('\0');
  }
  if (!s.icon_location.empty()) {
    std::string w = utf16(s.icon_location);
    put16(o, static_cast<std::uint16_t>(w.size() / 2));
    o += w;
  }
  if (!s.env_icon.empty()) {
    put32(o, 0x314);
    put32(o, 0xA0000007);
    std::string ansi = s.env_icon;
    ansi.resize(260, '\0');
    o += ansi;
    std::string w = utf16(s.env_icon);
    w.resize(520, '\0');
    o += w;
  }
  put32(o, 0);  // end of extra data
  return o;
}

}  // namespace tavix::icon_files::testing
