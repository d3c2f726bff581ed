// Pieces of the address parser shared between its source files. Not for use
// outside src/url/.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "text/ascii.h"

namespace tavix::url::detail {

// The failure reasons; callers show them after their own prefix.
inline constexpr const char* kNoBase = "relative URL without a base";
inline constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kBadPort = "invalid port number";
inline constexpr const char* kBadIpv4 = "invalid IPv4 address";
inline constexpr const char* kBadIpv6 = "invalid IPv6 address";
inline constexpr const char* kBadDomainChar = "invalid domain character";
inline constexpr const char* kBadIdn = "invalid international domain name";
inline constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// Which bytes get escaped where. Each set contains the one before it, except
// kSpecialQuery which adds one byte to kQuery.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `c` to `out`, escaped as %XX (upper-case hex) when it is in `set`.
// Works byte by byte on UTF-8: every non-ASCII byte is in every set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

// Host parsing: returns the serialised host ("example.com", "1.2.3.4",
// "[::1]", or an opaque host's escaped text).
Result<std::string> parse_host(std::string_view input, bool not_special);

// Domain to ASCII through UTS #46 (nontransitional, no STD3 rules, no DNS
// length check). The input is valid UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

using text::ascii_lower;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::hex_value;
inline bool is_ascii_hex(unsigned char c) { return hex_value(static_cast<char>(c)) >= 0; }

}  // namespace tavix::url::detail
