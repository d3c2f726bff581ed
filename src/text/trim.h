// White space as Unicode defines it (the White_Space property): TAB..CR,
// space, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000. Zero-width characters are not white space. Pure, any thread.
#pragma once

#include <string_view>

namespace tavix::text {

bool is_white_space(char32_t cp);

// The text without white space at either end. Only well-formed sequences
// are white space: ill-formed bytes (an overlong form of a space included)
// are never trimmed.
std::string_view trim(std::string_view s);

}  // namespace tavix::text
