/*
 * Formats a 64-bit value by filling its hex digits from the last place backwards.
 */
#include "text/fnv.h"

namespace tavix::text {

std::string hex64(std::uint64_t h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kDigits[h & 15];
  return out;
}

}  // namespace tavix::text
