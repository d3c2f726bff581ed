/*
 * Decodes Base64 by looking each byte up in a table built at compile time, gathering 6-bit values
 * four at a time into three bytes, then settling a shorter last group.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace tavix {
namespace {

constexpr int8_t kSkip = -2;
constexpr int8_t kBad = -1;

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<int8_t>(i);
    t['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  // Only a starting size: six symbols reserve 3 bytes but decode to 4, and the string grows when
  // needed.
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0;  // symbols in the current group
  for (unsigned char c : text) {
    // Tested before the lookup because the table marks "=" as bad.
    if (c == '=') break;
    int8_t v = kTable[c];
    if (v == kSkip) continue;
    if (v == kBad) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      n = 0;
    }
  }
  switch (n) {
    case 0:
      break;
    case 1:
      return std::nullopt;
    case 2:  // 12 bits: the top 8 are a byte
      // "QQ" is 16 and 16, so acc is 1040 and 1040 >> 4 is 65, "A". The low 4 bits are dropped.
      out.push_back(static_cast<char>((acc >> 4) & 0xFF));
      break;
    case 3:  // 18 bits: the top 16 are two bytes
      out.push_back(static_cast<char>((acc >> 10) & 0xFF));
      out.push_back(static_cast<char>((acc >> 2) & 0xFF));
      break;
  }
  return out;
}

}  // namespace tavix
