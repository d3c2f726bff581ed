/*
 * Trims by decoding whole UTF-8 sequences from both ends, copying nothing; a text of white space
 * only becomes empty.
 */
#include "text/trim.h"

#include "text/utf8.h"

namespace tavix::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    Utf8Step st = utf8_decode_at(s, b);
    if (!st.ok || !is_white_space(st.cp)) break;
    b += st.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t i = e - 1;
    while (i > b && e - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    Utf8Step st = utf8_decode_at(s, i);
    // The sequence must end exactly at e: for "a" followed by a stray 0x80, decoding finds "a"
    // with length 1, not 2, and trimming stops.
    if (!st.ok || i + st.len != e || !is_white_space(st.cp)) break;
    e = i;
  }
  return s.substr(b, e - b);
}

}  // namespace tavix::text
