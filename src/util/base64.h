// Base64 (standard RFC 4648 alphabet) as pages and peers send raw bytes:
// clipboard images, pushed icons, icon blobs of a synchronised layout and
// "data:" URLs. Callers turn a failure into their own message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix {

// Decodes `text`. CR and LF are skipped anywhere; the first "=" (or the end)
// stops decoding and nothing after it is looked at. A group cut after one
// symbol, or any byte outside the alphabet (blank, tab, "-", "_", non-ASCII),
// is a failure: nothing is returned.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavix
