// Full Unicode lower-case mapping (with the final-sigma rule) for the
// vault's searches and group order. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "vault/secure.h"

namespace tavix::vault {

// Full Unicode lower-case mapping of UTF-8 text into out (replacing it).
// ASCII text takes a fast path; the result may differ in length.
void lower_unicode(std::string_view s, std::string& out);
void lower_unicode(std::string_view s, SecretString& out);
std::string lower_unicode(std::string_view s);

}  // namespace tavix::vault
