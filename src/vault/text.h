// Unicode text helpers of the vault: trimming by the White_Space property,
// full lower-case mapping (with the final-sigma rule) and code-point counts.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vault/secure.h"

namespace tavix::vault {

// The text without leading and trailing Unicode white space (U+3000 and
// U+00A0 included).
std::string_view trim_unicode(std::string_view s);

// Full Unicode lower-case mapping of UTF-8 text into out (replacing it).
// ASCII text takes a fast path; the result may differ in length.
void lower_unicode(std::string_view s, std::string& out);
void lower_unicode(std::string_view s, SecretString& out);
std::string lower_unicode(std::string_view s);

// Number of code points of UTF-8 text.
std::size_t count_code_points(std::string_view s);

}  // namespace tavix::vault
