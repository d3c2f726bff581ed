// The web address a user typed, in the one canonical form that the item list
// stores and the browsers are handed, and the UTF-8 helpers it rests on.
// Pure functions, safe from any thread; error texts are for the user
// (through tr).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::weburl {

// The length of the UTF-8 sequence at s[i] (i < s.size()) with its code
// point in cp, or 0 when the bytes there are not a well-formed sequence
// start (overlong forms and surrogates are not rejected here).
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Removes Unicode white space (the White_Space property) from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 are never removed.
std::string_view trim_unicode(std::string_view s);

// An http(s) address in its standard serialisation; "https://" is put in
// front of text without "://". Errors: "网址不能为空", "网址无效: {e}",
// "暂只支持 http/https，当前: {other}".
Result<std::string> normalize_url(std::string_view text);

}  // namespace tavix::weburl
