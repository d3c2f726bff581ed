/*
 * Text helpers that work on raw bytes and do not depend on the locale. utf8_seq() is the one judge
 * of what is well-formed UTF-8: repairing, validating and trimming all step through their input by
 * the length it returns. decode_at() relies on that check having passed and makes none of its own.
 * The case and number helpers look at ASCII only.
 */
#include "http/text.h"

#include <cstdint>

namespace tavix::http {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are ill-formed; `bad` then holds the length of the maximal subpart to replace.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte alone. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and code points above U+10FFFF (after F4); C0 and C1 could only start
  // overlong forms and fall to the last branch.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t x = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    // Counts the bytes that fitted so far. For E2 82 41 it ends at 2, so the pair is replaced as
    // one and the 41 is read afresh as "A".
    bad = k + 1;
  }
  return need + 1;
}

// Decodes the code point of a well-formed sequence of `len` bytes at s[i].
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

bool is_white(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = utf8_seq(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1, so the loop moves on even at a stray byte.
      i += bad;
    }
  }
  return out;
}

bool utf8_valid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = utf8_seq(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

// The result is a view into `text`, so it lives no longer than those bytes. Ill-formed bytes count
// as non-white and stop the trimming at either end.
std::string_view trim_ws(std::string_view text) {
  // Leading: walk forward over white code points.
  size_t start = 0;
  while (start < text.size()) {
    size_t bad = 0;
    size_t n = utf8_seq(text, start, bad);
    if (!n || !is_white(decode_at(text, start, n))) break;
    start += n;
  }
  // Trailing: step back to the start of the last code point (at most 4 bytes).
  size_t end = text.size();
  while (end > start) {
    size_t k = end - 1;
    size_t steps = 0;
    while (k > start && steps < 3 && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) {
      --k;
      ++steps;
    }
    size_t bad = 0;
    size_t n = utf8_seq(text, k, bad);
    // The sequence must end exactly at `end`. E3 80 80 (U+3000) gives 3 == 3 and is cut; a space
    // followed by a stray 80 gives 1 against 2 and stays. An ill-formed sequence gives 0, which
    // never matches, so decode_at() is not reached.
    if (n != end - k || !is_white(decode_at(text, k, n))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts one leading "+" but no other sign or blank; "+" alone fails. `out` is written only on
// success.
bool parse_u64(std::string_view text, unsigned long long& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as the product could wrap. For 18446744073709551615 the last digit
    // 5 still passes; with a 6 the bound drops by one and the number is refused.
    if (v > (~0ULL - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace tavix::http
