#include "apps/sections.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include "core/lazy.h"
#include "pinyin/gbk_sections.h"
#include "text/utf8.h"

namespace tavix::apps {
namespace {

// One character in code page 936, through glibc's "GBK" converter.
std::optional<std::string> to_gbk(std::string_view utf8_char) {
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(utf8_char);
  char out[8];
  char* inp = in.data();
  size_t inleft = in.size();
  char* outp = out;
  size_t outleft = sizeof out;
  size_t rc = ::iconv(cd, &inp, &inleft, &outp, &outleft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inleft != 0) return std::nullopt;
  return std::string(out, static_cast<size_t>(outp - out));
}

const std::vector<pinyin::GbkBound>& initial_boundaries() {
  static Lazy<std::vector<pinyin::GbkBound>> table([] { return pinyin::build_gbk_section_bounds(to_gbk); });
  return table.get();
}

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
  return pinyin::gbk_section(name.substr(0, first.len), initial_boundaries(), to_gbk);
}

int section_rank(std::string_view section) {
  if (section.size() == 1 && section[0] >= 'A' && section[0] <= 'Z') return section[0] - 'A';
  if (section == "#") return 26;
  return 27;
}

}  // namespace tavix::apps
