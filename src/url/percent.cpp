// Percent-encoding sets and percent-decoding.
#include <cstdint>

#include "url/detail.h"
#include "url/url.h"

namespace tavix::url {
namespace detail {

// The sets build on one another: path and special query fall back to the query set, userinfo to
// the path set. '%' is in none of them, so an escape already present, such as "%2F", passes
// through instead of turning into "%252F".
bool in_encode_set(unsigned char c, EncodeSet set) {
  // C0 controls, DEL and every byte of a non-ASCII character.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'' || in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kPath:
      return c == '?' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || in_encode_set(c, EncodeSet::kPath);
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // High nibble first: a space, 0x20, becomes "%20".
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (unsigned char c : text) append_encoded(out, c, set);
}

}  // namespace detail

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The bound keeps both digits readable: in "a%4" the '%' at index 1 fails it and is copied as
    // it is.
    if (c == '%' && i + 2 < text.size() &&
        detail::is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        detail::is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
      // "%41" gives 4 * 16 + 1 = 65, an 'A'. Output is not scanned again, so "%2541" yields "%41".
      // The result may hold NUL bytes or invalid UTF-8.
      out.push_back(static_cast<char>(detail::hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      detail::hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tavix::url
