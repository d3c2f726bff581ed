// Tiny picture files whose headers claim a size: the few bytes a hostile
// site, sync peer or clipboard owner needs to make a decoder allocate
// gigabytes. Only the header is real; the pixels are not there.
#pragma once

#include <cstdint>
#include <string>

namespace tavix::testing {

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
          static_cast<char>(v & 0xFF)};
}

// A GIF whose logical screen and one frame are w x h, with a colour table
// of two entries so that decoders go on to the frame (35 bytes).
inline std::string gif_claiming(std::uint32_t w, std::uint32_t h) {
  std::string b = "GIF89a" + le16(w) + le16(h) + std::string("\x80\x00\x00", 3);
  b += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  b += "\x2C" + le16(0) + le16(0) + le16(w) + le16(h) + std::string(1, '\0');
  b += std::string("\x02\x02\x4C\x01\x00", 5);  // LZW code size, one sub-block, end
  return b + ";";
}

// A GIF with a small screen and a frame that reaches past it.
inline std::string gif_frame_past_screen(std::uint32_t left, std::uint32_t w, std::uint32_t h) {
  std::string b = "GIF89a" + le16(16) + le16(16) + std::string("\x80\x00\x00", 3);
  b += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  b += "\x2C" + le16(left) + le16(0) + le16(w) + le16(h) + std::string(1, '\0');
  b += std::string("\x02\x02\x4C\x01\x00", 5);
  return b + ";";
}

// A PNG signature and IHDR claiming w x h (33 bytes; no image data).
inline std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

// A BMP file whose info header claims w x h (negative: rows from the top).
inline std::string bmp_claiming(std::int32_t w, std::int32_t h) {
  return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(w)) +
         le32(static_cast<std::uint32_t>(h)) + le16(1) + le16(32) + le32(0);
}

// A baseline JPEG up to its frame header claiming w x h.
inline std::string jpeg_claiming(std::uint32_t w, std::uint32_t h) {
  std::string b("\xFF\xD8", 2);
  b += std::string("\xFF\xE0\x00\x06JF\x00\x00", 8);  // an APP0 segment to skip
  b += std::string("\xFF\xC0\x00\x0B\x08", 5);
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(h & 0xFF);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(w & 0xFF);
  b += std::string("\x01\x01\x11\x00", 4);
  return b;
}

// A WebP of the extended form whose canvas is w x h.
inline std::string webp_claiming(std::uint32_t w, std::uint32_t h) {
  auto le24 = [](std::uint32_t v) { return le32(v).substr(0, 3); };
  return "RIFF" + le32(22) + "WEBPVP8X" + le32(10) + le32(0) + le24(w - 1) + le24(h - 1);
}

// An ICO whose directory says 16 x 16 but whose one image is a PNG of w x h.
inline std::string ico_with_png(std::uint32_t w, std::uint32_t h) {
  std::string png = png_claiming(w, h);
  std::string b = le16(0) + le16(1) + le16(1);
  b += std::string("\x10\x10\x00\x00", 4) + le16(1) + le16(32) + le32(static_cast<std::uint32_t>(png.size())) +
       le32(22);
  return b + png;
}

}  // namespace tavix::testing
