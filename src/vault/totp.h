// One-time codes: the six-digit TOTP code (HMAC-SHA1, 30-second steps) of
// an entry's secret text, which is either a bare Base32 secret or a whole
// otpauth:// link. The link's other parameters (digits, period, algorithm)
// are deliberately not read: the vault always makes six digits on a
// 30-second step with SHA-1. Pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/secure.h"

namespace tavix::vault {

inline constexpr std::uint64_t kTotpStepSecs = 30;

struct TotpCode {
  std::string code;          // exactly six digits
  std::uint32_t remain = 0;  // seconds until the code changes, 1 to 30
};

// The secret bytes of a secret text; none when the text gives no key.
std::optional<SecretBytes> totp_secret_bytes(std::string_view secret_text);
// The code at `t` (whole seconds since the epoch); none when the text gives
// no key.
std::optional<TotpCode> totp_code(std::string_view secret_text, std::uint64_t t);

}  // namespace tavix::vault
