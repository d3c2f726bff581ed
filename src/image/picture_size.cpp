#include "image/picture_size.h"

#include <algorithm>
#include <cstddef>

namespace tavix::image {
namespace {

// Bounds on the walks over a file's blocks: far past any real picture, and
// each step moves forward, so a hostile file cannot make the walk long.
constexpr int kMaxIcoEntries = 256;

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 8 | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16;
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

bool has(std::string_view b, std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; }
bool at_is(std::string_view b, std::size_t at, std::string_view what) {
  return has(b, at, what.size()) && b.substr(at, what.size()) == what;
}

PictureSize larger(PictureSize a, PictureSize b) { return {std::max(a.w, b.w), std::max(a.h, b.h)}; }

// A signed 32-bit height or width as its magnitude.
std::uint32_t magnitude(std::uint32_t v) {
  auto s = static_cast<std::int32_t>(v);
  return s < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(s)) : v;
}

std::optional<PictureSize> png_size(std::string_view b) {
  if (!at_is(b, 12, "IHDR") || !has(b, 16, 8)) return std::nullopt;
  return PictureSize{be32(b, 16), be32(b, 20)};
}

// The DIB header of a BMP file (at 14) or of an ICO image (at 0).
std::optional<PictureSize> dib_size(std::string_view b, std::size_t at, bool ico) {
  if (!has(b, at, 4)) return std::nullopt;
  std::uint32_t header = le32(b, at);
  if (header == 12) {  // the OS/2 core header: 16-bit sizes
    if (!has(b, at + 4, 4)) return std::nullopt;
    std::uint32_t h = le16(b, at + 6);
    return PictureSize{le16(b, at + 4), ico ? h / 2 : h};
  }
  if (header < 16 || !has(b, at + 4, 8)) return std::nullopt;
  std::uint32_t h = magnitude(le32(b, at + 8));
  // An icon's bitmap holds the colour rows and the mask rows.
  return PictureSize{magnitude(le32(b, at + 4)), ico ? h / 2 : h};
}

// Skips a run of GIF sub-blocks (each a length byte and that many bytes, a
// zero length ending the run); the position after it, or none when cut.
std::optional<std::size_t> skip_sub_blocks(std::string_view b, std::size_t at) {
  while (has(b, at, 1)) {
    std::size_t n = static_cast<std::uint8_t>(b[at]);
    ++at;
    if (n == 0) return at;
    at += n;
  }
  return std::nullopt;
}

std::optional<PictureSize> gif_size(std::string_view b) {
  if (!has(b, 6, 7)) return std::nullopt;
  PictureSize size{le16(b, 6), le16(b, 8)};
  std::size_t at = 13;
  const auto flags = static_cast<std::uint8_t>(b[10]);
  if (flags & 0x80) at += 3u * (2u << (flags & 7));
  // A file cut short still shows the frames it has.
  while (has(b, at, 1)) {
    const auto kind = static_cast<std::uint8_t>(b[at]);
    if (kind == 0x3B) break;  // the trailer
    if (kind == 0x21) {       // an extension: its label, then sub-blocks
      auto next = skip_sub_blocks(b, at + 2);
      if (!next) break;
      at = *next;
    } else if (kind == 0x2C) {  // an image: left, top, width, height, flags
      if (!has(b, at + 1, 9)) break;
      std::uint32_t right = le16(b, at + 1) + le16(b, at + 5);
      std::uint32_t bottom = le16(b, at + 3) + le16(b, at + 7);
      size = larger(size, {right, bottom});
      const auto local = static_cast<std::uint8_t>(b[at + 9]);
      at += 10;
      if (local & 0x80) at += 3u * (2u << (local & 7));
      auto next = skip_sub_blocks(b, at + 1);  // after the LZW code size
      if (!next) break;
      at = *next;
    } else {
      break;  // not a block: decoders stop here too
    }
  }
  return size;
}

std::optional<PictureSize> ico_size(std::string_view b) {
  if (!has(b, 0, 6)) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(le16(b, 4), kMaxIcoEntries);
  std::optional<PictureSize> size;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + std::size_t{16} * i;
    if (!has(b, e, 16)) break;
    std::uint32_t w = static_cast<std::uint8_t>(b[e]);
    std::uint32_t h = static_cast<std::uint8_t>(b[e + 1]);
    PictureSize entry{w ? w : 256, h ? h : 256};
    const std::uint32_t len = le32(b, e + 8), off = le32(b, e + 12);
    if (has(b, off, len)) {
      std::string_view img = b.substr(off, len);
      auto inner = at_is(img, 0, "\x89PNG\r\n\x1A\n") ? png_size(img) : dib_size(img, 0, true);
      if (inner) entry = larger(entry, *inner);
    }
    size = size ? larger(*size, entry) : entry;
  }
  return size;
}

std::optional<PictureSize> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (has(b, at, 2)) {
    if (static_cast<std::uint8_t>(b[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;            // image data before a frame header
    if (!has(b, at, 2)) return std::nullopt;
    const std::uint32_t len = be16(b, at);
    if (len < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (!has(b, at + 3, 4)) return std::nullopt;
      return PictureSize{be16(b, at + 5), be16(b, at + 3)};
    }
    at += len;
  }
  return std::nullopt;
}

std::optional<PictureSize> webp_size(std::string_view b) {
  if (at_is(b, 12, "VP8 ")) {
    // A key frame: three bytes of frame tag, the start code, 14-bit sizes.
    if (!has(b, 20, 10) || !at_is(b, 23, "\x9D\x01\x2A")) return std::nullopt;
    return PictureSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (at_is(b, 12, "VP8L")) {
    if (!has(b, 20, 5) || static_cast<std::uint8_t>(b[20]) != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(b, 21);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (at_is(b, 12, "VP8X")) {
    if (!has(b, 24, 6)) return std::nullopt;
    return PictureSize{le24(b, 24) + 1, le24(b, 27) + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> picture_size(std::string_view b) {
  if (at_is(b, 0, "\x89PNG\r\n\x1A\n")) return png_size(b);
  if (at_is(b, 0, "GIF87a") || at_is(b, 0, "GIF89a")) return gif_size(b);
  if (at_is(b, 0, "\xFF\xD8")) return jpeg_size(b);
  if (at_is(b, 0, "RIFF") && at_is(b, 8, "WEBP")) return webp_size(b);
  if (at_is(b, 0, std::string_view("\x00\x00\x01\x00", 4)) || at_is(b, 0, std::string_view("\x00\x00\x02\x00", 4)))
    return ico_size(b);
  if (at_is(b, 0, "BM")) return dib_size(b, 14, false);
  return std::nullopt;
}

}  // namespace tavix::image
