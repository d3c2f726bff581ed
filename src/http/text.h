// Byte-level text helpers of the HTTP layer: lossy UTF-8 decoding and
// white-space trimming as Unicode defines it. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::http {

// Copies `bytes`, replacing each ill-formed UTF-8 sequence (each maximal
// subpart of one) with U+FFFD. ASCII bytes always stand for themselves, so
// splitting raw bytes at ASCII delimiters before or after decoding agrees.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool utf8_valid(std::string_view bytes);

// Removes leading and trailing white space (the Unicode White_Space set:
// TAB..CR, space, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_ws(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// An unsigned decimal with at most one leading "+", digits only, within 64
// bits. The text must already be trimmed. False for "", "+", "-", "1x", …
bool parse_u64(std::string_view text, unsigned long long& out);

}  // namespace tavix::http
