// Which files the media library counts as pictures or videos, by name.
#pragma once

#include <optional>
#include <string_view>

namespace tavix::medialib {

// "image", "video" or nothing, by the extension of `file_name`: the text after
// its last dot (none when the only dot is the first character), ASCII
// lower-cased. An extension that is not valid UTF-8 gives nothing.
std::optional<std::string_view> media_kind(std::string_view file_name);

}  // namespace tavix::medialib
