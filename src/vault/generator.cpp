/*
 * Draws passwords from a byte source supplied by the caller. gen_password takes one character from
 * each chosen class, fills up to the length from all of them joined, then swaps positions; these
 * picks go through uniform_below, which calls the source until a byte fits.
 */
#include "vault/generator.h"

#include <string_view>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "vault/crypto.h"

namespace tavix::vault {

unsigned char os_random_byte() { return random_bytes(1)[0]; }

std::uint32_t uniform_below(std::uint32_t n, const RandomByte& byte) {
  // For n = 10 the limit is 250: a byte of 253 is drawn again, 249 gives 9. An n above 256 would
  // make the limit 0 and the loop endless, and n = 0 divides by zero.
  const std::uint32_t limit = 256 - (256 % n);
  for (;;) {
    std::uint32_t b = byte();
    if (b < limit) return b % n;
  }
}

Result<SecretString> gen_password(std::uint32_t len, GenClasses classes, const RandomByte& byte) {
  if (len < kGenMinLen || len > kGenMaxLen)
    return err(tr_fmt("长度要在 {min}–{max} 之间",
                      {{"min", std::to_string(kGenMinLen)}, {"max", std::to_string(kGenMaxLen)}}));
  std::vector<std::string_view> chosen;
  if (classes.upper) chosen.emplace_back(kGenUpper);
  if (classes.lower) chosen.emplace_back(kGenLower);
  if (classes.digits) chosen.emplace_back(kGenDigits);
  if (classes.symbols) chosen.emplace_back(kGenSymbols);
  if (chosen.empty()) return err(tr("至少要选一类字符"));

  std::string all;
  for (std::string_view c : chosen) all += c;
  SecretString out;
  out.reserve(len);
  for (std::string_view c : chosen) out.push_back(c[uniform_below(static_cast<std::uint32_t>(c.size()), byte)]);
  while (out.size() < len) out.push_back(all[uniform_below(static_cast<std::uint32_t>(all.size()), byte)]);
  for (std::size_t i = out.size() - 1; i >= 1; --i) {
    std::size_t j = uniform_below(static_cast<std::uint32_t>(i + 1), byte);
    std::swap(out[i], out[j]);
  }
  return out;
}

}  // namespace tavix::vault
