// JPEG output of a thumbnail with libjpeg's default settings: the picture's
// own size, laid over white where it is transparent. Pure function, any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::thumb {

// `bgra`: width * height * 4 bytes, rows from the top, alpha not
// premultiplied; every alpha byte 0 means a picture without alpha (the
// decoder's way of saying so), taken as opaque. None when the sizes do not
// match or the encoder fails.
std::optional<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, std::string_view bgra);

}  // namespace tavix::thumb
