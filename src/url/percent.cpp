// Percent-encoding sets, percent-decoding and UTF-8 repair.
#include <cstdint>

#include "url/detail.h"
#include "url/url.h"

namespace tavix::url {
namespace detail {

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
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (unsigned char c : text) append_encoded(out, c, set);
}

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t need = 0;
    uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // One replacement per maximal ill-formed prefix, as decoders do.
    size_t len = 1;
    bool good = need > 0;
    for (size_t k = 1; good && k <= need; ++k) {
      if (i + k >= s.size()) {
        good = false;
        break;
      }
      auto b = static_cast<unsigned char>(s[i + k]);
      uint32_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        good = false;
        break;
      }
      len = k + 1;
    }
    if (good) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out.append(kReplacement);
      i += len;
    }
  }
  return out;
}

}  // namespace detail

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() &&
        detail::is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        detail::is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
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
