/*
 * Folds text in one forward pass: ASCII bytes are lowered by arithmetic, and longer sequences are
 * decoded, lowered through a shared locale and encoded again.
 */
#include "fileindex/fold.h"

#include <locale.h>
#include <wctype.h>

#include "text/utf8.h"

namespace tavix::fileindex {
namespace {

// The Unicode case tables come with a UTF-8 locale; without one (a
// stripped system) only ASCII is folded.
locale_t unicode_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

void fold_into(std::string_view text, std::string& out) {
  // Only an estimate, since a lowered code point may take a different number of bytes.
  out.reserve(out.size() + text.size());
  locale_t loc = unicode_locale();
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    auto step = text::utf8_decode_at(text, i);
    // Moving on by exactly one byte keeps the loop advancing even when the decoder reports length
    // 0, and lets decoding resume at the next byte.
    if (!step.ok || step.len == 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = step.cp;
    if (loc) cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    text::utf8_append(out, cp);
    i += step.len;
  }
}

std::string fold(std::string_view text) {
  std::string out;
  fold_into(text, out);
  return out;
}

}  // namespace tavix::fileindex
