// The password generator: up to four character classes, at least one
// character of every chosen class, every choice an unbiased draw (rejection
// of the bytes at or above the largest multiple of n) from one random byte
// at a time, then a Fisher-Yates shuffle so the guaranteed characters do
// not sit at the front. Needs no vault. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result.h"
#include "vault/secure.h"

namespace tavix::vault {

inline constexpr std::uint32_t kGenMinLen = 8;
inline constexpr std::uint32_t kGenMaxLen = 128;
inline constexpr const char* kGenUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr const char* kGenLower = "abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kGenDigits = "0123456789";
inline constexpr const char* kGenSymbols = "!#$%&()*+,-./:;<=>?@[]^_{}~";

// One fresh random byte per call.
using RandomByte = std::function<unsigned char()>;
// The kernel's generator (getrandom), one byte per request.
unsigned char os_random_byte();

struct GenClasses {
  bool upper = false, lower = false, digits = false, symbols = false;
};

// An index below n (2 ≤ n ≤ 256) from bytes below 256 − (256 mod n).
std::uint32_t uniform_below(std::uint32_t n, const RandomByte& byte);

// Errors: "长度要在 {min}–{max} 之间" (tested first), "至少要选一类字符".
Result<SecretString> gen_password(std::uint32_t len, GenClasses classes, const RandomByte& byte = os_random_byte);

}  // namespace tavix::vault
