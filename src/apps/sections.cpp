#include "apps/sections.h"

#include <locale.h>
#include <wctype.h>

#include "pinyin/gbk_sections.h"
#include "text/utf8.h"

namespace tavix::apps {
namespace {

// The Unicode Alphabetic property as glibc's C.UTF-8 classifies it: a fixed
// locale object, so the user's locale does not change the answer.
bool alphabetic(char32_t cp) {
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!loc) return false;
  return ::iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
}

}  // namespace

std::string section_of(std::string_view name) {
  if (name.empty()) return std::string(kOtherSection);
  text::Utf8Step first = text::utf8_decode_at(name, 0);
  char32_t c = first.cp;
  if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c));
  if (c < 0xAA || !alphabetic(c)) return "#";
  return pinyin::gbk_section(name.substr(0, first.len));
}

int section_rank(std::string_view section) {
  if (section.size() == 1 && section[0] >= 'A' && section[0] <= 'Z') return section[0] - 'A';
  if (section == "#") return 26;
  return 27;
}

}  // namespace tavix::apps
