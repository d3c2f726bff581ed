// Base64 with the standard RFC 4648 alphabet. Decoding writes into a buffer
// of the caller's type, so secrets can go straight into a buffer that wipes
// itself. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::text {

enum class Base64Rule {
  // Only canonical text: a length that is a multiple of four, "=" padding
  // exactly where the last group needs it, zero trailing bits.
  Canonical,
  // As pages, peers and "data:" URLs send it: CR and LF are skipped anywhere;
  // the first "=" (or the end) stops decoding and nothing after it is looked
  // at; leftover low bits are dropped. A group cut after one symbol, or any
  // byte outside the alphabet (blank, tab, "-", "_", non-ASCII), fails.
  Lenient,
};

// "=" padded.
std::string base64_encode(std::string_view bytes);
// The same text appended to `out` (no second copy of a large encoding).
void base64_append(std::string& out, std::string_view bytes);
inline std::string base64_encode(const unsigned char* data, std::size_t n) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(data), n));
}

namespace detail {
// 0..63 for a symbol of the alphabet, -1 for any other byte.
int base64_value(unsigned char c);
}  // namespace detail

// Errors: "invalid base64 character", "invalid base64 length",
// "invalid base64 padding", "invalid base64 trailing bits". Out is a
// sequence of a byte-sized type with reserve() and push_back().
template <typename Out>
Result<Out> base64_decode(std::string_view text, Base64Rule rule) {
  using Byte = typename Out::value_type;
  const bool canonical = rule == Base64Rule::Canonical;
  if (canonical && text.size() % 4 != 0) return err("invalid base64 length");
  Out out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int n = 0;  // symbols in the current group
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!canonical && (c == '\r' || c == '\n')) continue;
    if (c == '=') {
      std::string_view rest = text.substr(i);
      if (canonical && (n < 2 || rest.size() != static_cast<std::size_t>(4 - n) ||
                        rest.find_first_not_of('=') != std::string_view::npos))
        return err("invalid base64 padding");
      break;
    }
    int v = detail::base64_value(c);
    if (v < 0) return err("invalid base64 character");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<Byte>((acc >> 16) & 0xFF));
      out.push_back(static_cast<Byte>((acc >> 8) & 0xFF));
      out.push_back(static_cast<Byte>(acc & 0xFF));
      acc = 0;
      n = 0;
    }
  }
  if (n == 1) return err("invalid base64 length");
  if (n == 2) {  // 12 bits: the top 8 are a byte
    if (canonical && (acc & 0x0F)) return err("invalid base64 trailing bits");
    out.push_back(static_cast<Byte>((acc >> 4) & 0xFF));
  } else if (n == 3) {  // 18 bits: the top 16 are two bytes
    if (canonical && (acc & 0x03)) return err("invalid base64 trailing bits");
    out.push_back(static_cast<Byte>((acc >> 10) & 0xFF));
    out.push_back(static_cast<Byte>((acc >> 2) & 0xFF));
  }
  return out;
}

}  // namespace tavix::text
