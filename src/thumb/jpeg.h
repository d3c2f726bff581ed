// JPEG output of a thumbnail with libjpeg's default settings: the picture's
// own size, alpha dropped. Pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::thumb {

// `bgra`: width * height * 4 bytes, rows from the top. None when the sizes
// do not match or the encoder fails.
std::optional<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, std::string_view bgra);

}  // namespace tavix::thumb
