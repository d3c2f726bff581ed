/*
 * Turns an entry's secret text and a time into a six-digit code. The text is trimmed, the secret
 * is taken out of an otpauth link if it is one, and Base32 decoding gives the key. HMAC-SHA1 over
 * the number of the current time step then yields a digest, from which four bytes are picked and
 * reduced to the code. A failure at any stage travels up as an empty optional.
 */
#include "vault/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::vault {
namespace {

// Only s is folded, so prefix must already be lower case.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text::ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ascii_nocase(a, b);
}

// The value of the first query piece named "secret" (any ASCII case),
// percent-decoded with "+" as a space.
std::optional<SecretString> link_secret(std::string_view link) {
  std::size_t q = link.find('?');
  // Without a "?" the query is empty, and the loop ends with no secret.
  std::string_view query = q == std::string_view::npos ? std::string_view() : link.substr(q + 1);
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && equals_ascii_nocase(piece.substr(0, eq), "secret")) {
      std::string_view v = piece.substr(eq + 1);
      SecretString bytes;
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, "A". A broken escape keeps its
        // "%", which Base32 then refuses.
        if (v[i] == '%' && i + 2 < v.size() && text::hex_value(v[i + 1]) >= 0 && text::hex_value(v[i + 2]) >= 0) {
          bytes.push_back(static_cast<char>(text::hex_value(v[i + 1]) * 16 + text::hex_value(v[i + 2])));
          i += 2;
        } else if (v[i] == '+') {
          bytes.push_back(' ');
        } else {
          bytes.push_back(v[i]);
        }
      }
      // Reading the bytes as UTF-8 with replacement characters changes no
      // outcome: Base32 refuses every non-ASCII character either way.
      return bytes;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// RFC 4648 Base32 as one-time-code secrets are written: either case, blanks
// and hyphens passed over, "=" ends the text, leftover bits dropped.
std::optional<SecretBytes> base32_decode(std::string_view s) {
  SecretBytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '-') continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    // Each character adds five bits, and a byte leaves once eight are held. "MY" is 12 and 24, so
    // buffer is 408 with 10 bits; 408 >> 2 gives 102, and two bits stay behind. Older bits above
    // the byte are masked off.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  buffer = 0;
  // A single character carries only five bits, so it gives no key.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<SecretBytes> totp_secret_bytes(std::string_view secret_text) {
  std::string_view t = text::trim(secret_text);
  if (t.empty()) return std::nullopt;
  if (starts_with_ascii_nocase(t, "otpauth://")) {
    std::optional<SecretString> s = link_secret(t);
    if (!s) return std::nullopt;
    return base32_decode(view(*s));
  }
  return base32_decode(t);
}

std::optional<TotpCode> totp_code(std::string_view secret_text, std::uint64_t t) {
  std::optional<SecretBytes> key = totp_secret_bytes(secret_text);
  if (!key) return std::nullopt;
  std::uint64_t counter = t / kTotpStepSecs;
  // The step number goes in as eight bytes, highest first, so the loop fills from the end.
  std::array<unsigned char, 8> msg{};
  for (int i = 7; i >= 0; --i) {
    msg[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> h{};
  unsigned int len = 0;
  // HMAC() replaces a key longer than the block by its digest itself.
  if (!HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), msg.data(), msg.size(), h.data(), &len) ||
      len != 20)
    return std::nullopt;
  // The low four bits of the last digest byte give 0 to 15, so off + 3 is at most 18, inside the
  // 20 bytes.
  std::size_t off = h[19] & 0x0F;
  // The top bit is masked off, leaving a 31-bit value.
  std::uint32_t p = (static_cast<std::uint32_t>(h[off] & 0x7F) << 24) | (static_cast<std::uint32_t>(h[off + 1]) << 16) |
                    (static_cast<std::uint32_t>(h[off + 2]) << 8) | static_cast<std::uint32_t>(h[off + 3]);
  secure_zero(h.data(), h.size());
  std::string code = std::to_string(p % 1000000);
  // Restores leading zeros: a remainder of 42 becomes "000042".
  code.insert(0, 6 - code.size(), '0');
  // At t = 59 one second remains; at t = 60 a new step starts with 30.
  return TotpCode{std::move(code), static_cast<std::uint32_t>(kTotpStepSecs - t % kTotpStepSecs)};
}

}  // namespace tavix::vault
