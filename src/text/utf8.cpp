#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace tavix::text {
namespace {

// The sequence length a lead byte announces and the range its second byte
// must fall in; the narrowed ranges are what excludes overlong forms (E0, F0),
// surrogates (ED) and values past U+10FFFF (F4). 0 for a byte no sequence
// starts with (C0, C1, F5..FF, continuation bytes).
struct Lead {
  std::size_t len;
  std::uint8_t lo, hi;
};

Lead lead_of(std::uint8_t c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Number of bytes from s[i] that are a well-formed start of the sequence
// s[i] leads (at most its length).
std::size_t good_prefix(std::string_view s, std::size_t i, const Lead& l) {
  std::size_t k = 1;
  for (; k < l.len && i + k < s.size(); ++k) {
    auto b = static_cast<std::uint8_t>(s[i + k]);
    std::uint8_t lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
    if (b < lo || b > hi) break;
  }
  return k;
}

}  // namespace

Utf8Step utf8_decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<std::uint8_t>(s[i]);
  Lead l = lead_of(c);
  if (l.len == 1) return {c, 1, true};
  if (l.len == 0) return {kReplacementChar, 1, false};
  std::size_t k = good_prefix(s, i, l);
  if (k < l.len) return {kReplacementChar, k, false};
  char32_t cp = c & (0x7F >> l.len);
  for (std::size_t j = 1; j < l.len; ++j) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + j]) & 0x3F);
  return {cp, l.len, true};
}

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step st = utf8_decode_at(s, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step st = utf8_decode_at(s, i);
    if (st.ok) out.append(s.substr(i, st.len));
    else out.append(kReplacementUtf8);
    i += st.len;
  }
  return out;
}

std::size_t utf8_ascii_end(std::string_view s, std::size_t i) {
  // Eight bytes at a time: a megabyte of clipboard text is mostly ASCII.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

std::size_t utf8_count(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    std::size_t end = utf8_ascii_end(s, i);  // one character a byte
    n += end - i;
    i = end;
    if (i < s.size()) {
      i += utf8_decode_at(s, i).len;
      ++n;
    }
  }
  return n;
}

std::string_view utf8_first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += utf8_decode_at(s, i).len;
  return s.substr(0, i);
}

std::string_view utf8_drop_cut_tail(std::string_view s) {
  // The lead of an incomplete last sequence is at most three bytes back.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    auto c = static_cast<std::uint8_t>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    Lead l = lead_of(c);
    if (l.len > back && good_prefix(s, i, l) == back) s.remove_suffix(back);
    break;
  }
  return s;
}

}  // namespace tavix::text
