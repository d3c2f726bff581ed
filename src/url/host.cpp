// Hosts: domains (through IDNA), IPv4 in its many number forms, IPv6, and
// the opaque hosts of non-special schemes.
#include <array>
#include <cstdio>
#include <utility>
#include <cstdint>
#include <optional>
#include <vector>

#include "text/utf8.h"
#include "url/detail.h"
#include "url/url.h"

namespace tavix::url::detail {
namespace {

// "%" is not in this list, so an opaque host may contain it, while is_forbidden_domain_byte
// refuses one that is left after decoding.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives at least one part, so callers may use back() unchecked: "" gives one empty part, "1."
// gives "1" and "". The parts are views into `s`, whose text must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal. Values
// past 2^32 are clamped; they fail the range checks anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" is empty here, and it counts as 0. A single "0" is too short for the octal
  // branch and is read as decimal.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (unsigned char c : s) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps long input from wrapping, since 2^33 * 16 + 15 still fits in
    // 64 bits. 2^33 lies above 2^32, the largest limit parse_ipv4 tests against, so a clamped
    // value is refused there.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Whether a domain is meant as an IPv4 address: its last label (ignoring one
// trailing dot) is a number.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    // Plain digits are enough, even where the number is malformed: "09" is no valid octal, but a
    // host ending in it must go to parse_ipv4 and fail there, not pass as a name. The call at the
    // end adds the hex forms, such as "0x1f".
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err(kBadIpv4);
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return err(kBadIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return err(kBadIpv4);
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return err(kBadIpv4);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((a >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<uint16_t, 8>;

Result<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  size_t piece = 0;
  // The index of the first piece after "::". The "::" has used up one zero piece by then, so "::1"
  // sets it to 1 and "1::" to 2.
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return err(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Tested before anything is stored, so a ninth piece is refused and never written past the
    // array.
    if (piece == 8) return err(kBadIpv6);
    if (at(p) == ':') {
      if (compress) return err(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return err(kBadIpv6);
      // These digits were read as hex; step back and read them again as decimal.
      p -= length;
      // The address fills two pieces, so 6 is the last index it can start at.
      if (piece > 6) return err(kBadIpv6);
      int seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          // A dot is expected before the second, third and fourth number only; a fifth number or
          // any other byte is an error.
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return err(kBadIpv6);
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return err(kBadIpv6);
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return err(kBadIpv6);
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return err(kBadIpv6);
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The index moves
        // on after the second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return err(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error, as in "1:2:". In "1::" another colon follows, and
      // the next round takes it as the "::".
      if (at(p) == -1) return err(kBadIpv6);
    } else if (at(p) != -1) {
      return err(kBadIpv6);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after "::" to the end, last one first, and swaps zeros into the gap. "1::2:3"
  // has 2 and 3 at indexes 2 and 3 with piece at 4, so two swaps put 3 at index 7 and 2 at index
  // 6.
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return err(kBadIpv6);
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Strictly longer than a start of 1, so a lone zero is not shortened and the earlier of two
    // equal runs wins: 1:0:0:2:0:0:3:4 becomes [1::2:0:0:3:4].
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its colon, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(a[i]));
    out += buf;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_byte(c)) return err(kBadDomainChar);
  }
  std::string out;
  append_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // Brackets are handled before the split by scheme, so IPv6 hosts work for special and
    // non-special schemes alike.
    if (input.back() != ']' || input.size() < 2) return err(kBadIpv6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::move(v6).take_error();
    return serialize_ipv6(*v6);
  }
  // An empty opaque host is accepted, so the test for an empty host has to stay below this line.
  if (not_special) return parse_opaque_host(input);
  if (input.empty()) return err(kEmptyHost);
  std::string domain = text::utf8_lossy(percent_decode(input));
  // Checked before IDNA too, so that a plain bad character is named as such
  // rather than as an IDNA failure.
  for (unsigned char c : domain) {
    if (is_forbidden_domain_byte(c)) return err(kBadDomainChar);
  }
  TAVIX_ASSIGN_OR_RETURN(ascii, domain_to_ascii(domain));
  // Checked a second time because the IDNA mapping can produce forbidden ASCII from other
  // characters, such as "/" from the full-width slash U+FF0F.
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_byte(c)) return err(kBadDomainChar);
  }
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return std::move(v4).take_error();
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace tavix::url::detail
