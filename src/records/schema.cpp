/*
 * Builds the word lists of enumeration errors: variant_list joins three words as `a`, `b`, or `c`,
 * while unknown_variant writes one of `a`, `b`, `c`; both join two words as `a` or `b`.
 */
#include "records/schema.h"

namespace tavix::rec {

std::string variant_list(const std::string_view* words, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.append(i + 1 == n ? (n == 2 ? " or " : ", or ") : ", ");
    out.append("`").append(words[i]).append("`");
  }
  return out;
}

std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n) {
  std::string out = "unknown variant `" + std::string(word) + "`, expected ";
  if (n > 2) out.append("one of ");
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.append(n == 2 ? " or " : ", ");
    out.append("`").append(words[i]).append("`");
  }
  return out;
}

}  // namespace tavix::rec
