// ASCII-only character jobs: case mapping and comparison of protocol words,
// digit tests and unsigned decimals. Bytes >= 0x80 are left as they are.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
void ascii_lower_in_place(std::string& text);

bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix);
bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix);

// An unsigned decimal with at most one leading "+", digits only, within 64
// bits. The text must already be trimmed. False for "", "+", "-", "1x", …
bool parse_u64(std::string_view text, unsigned long long& out);

}  // namespace tavix::text
