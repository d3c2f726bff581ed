// The content type of a local file, chosen by its extension alone.
#pragma once

#include <string_view>

namespace tavix::filesearch {

// By the extension of the last component of `path` (ASCII case ignored);
// "application/octet-stream" when it has none or it is not listed.
std::string_view content_type_for(std::string_view path);

}  // namespace tavix::filesearch
