// UTF-8 decoding for the whole program, by one rule: a well-formed sequence
// is the shortest form of a scalar value, so overlong forms, surrogates
// (U+D800..U+DFFF) and values past U+10FFFF are ill-formed. An ill-formed
// stretch is taken as Unicode's "maximal subpart": the longest run of bytes
// that starts a well-formed sequence, or one byte. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One step of decoding at s[i] (i < s.size()).
struct Utf8Step {
  char32_t cp;      // the code point, or U+FFFD when !ok
  std::size_t len;  // bytes taken: the sequence, or the maximal ill-formed subpart (at least 1)
  bool ok;
};
Utf8Step utf8_decode_at(std::string_view s, std::size_t i);

bool utf8_valid(std::string_view s);

// The text with each maximal ill-formed subpart replaced by one U+FFFD.
// ASCII bytes always stand for themselves, so splitting raw bytes at ASCII
// delimiters before or after the conversion agrees.
std::string utf8_lossy(std::string_view s);

// Code points, each ill-formed subpart counting as one.
std::size_t utf8_count(std::string_view s);
// The end of the run of ASCII bytes (below 0x80) that starts at i: the
// first byte from i that is not ASCII, or s.size().
std::size_t utf8_ascii_end(std::string_view s, std::size_t i);

// The first n code points (ill-formed subparts counting as one each).
std::string_view utf8_first_chars(std::string_view s, std::size_t n);

// `s` is the start of a longer text cut at its end: drops a last sequence
// that the cut left incomplete (its bytes so far well-formed). Anything else
// at the end, ill-formed bytes included, stays.
std::string_view utf8_drop_cut_tail(std::string_view s);

// Appends the UTF-8 form of a scalar value (the caller checks the range).
template <typename S>
void utf8_append(S& out, char32_t cp) {
  using C = typename S::value_type;
  if (cp < 0x80) {
    out.push_back(static_cast<C>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<C>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<C>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<C>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<C>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<C>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<C>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<C>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<C>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<C>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tavix::text
