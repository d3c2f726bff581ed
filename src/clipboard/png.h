// PNG output for the phone, which shows the history's pictures but does not
// decode their bitmaps. libpng with its default compression and filters.
//
// Pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::clipboard {

// Top-down BGRA pixels (w x h x 4 bytes) as a PNG of colour type 6 (red,
// green, blue, alpha) at 8 bits a channel; none on an encoder error.
std::optional<std::string> encode_png_bgra(std::uint32_t w, std::uint32_t h, std::string_view bgra);

}  // namespace tavix::clipboard
