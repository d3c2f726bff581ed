// The pixel size a picture file claims in its header, read without decoding
// anything: what a decoder would allocate for it is known before one runs.
// PNG, GIF, ICO (and cursors), BMP, JPEG and WebP.
//
// Where a file holds more than one picture, the largest claim counts: every
// frame of a GIF (a frame may reach past the logical screen, and decoders
// grow the screen to hold it) and every image of an ICO (its directory
// bytes and the PNG or bitmap each entry points at).
//
// Threads: plain functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::image {

struct PictureSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// None when the bytes are none of the six types or their header is cut
// short or damaged before a size could be read.
std::optional<PictureSize> picture_size(std::string_view bytes);

}  // namespace tavix::image
