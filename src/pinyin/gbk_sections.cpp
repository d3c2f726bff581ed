/*
 * Finds the letter section of a name from its first character. The character is converted to CP936
 * and its two-byte code compared with the sorted codes of the first hanzi of each letter; the last
 * one not above it gives the letter. This works because GB2312 orders its first-level hanzi by
 * pinyin. Whatever cannot be placed this way goes to the other section.
 */
#include "pinyin/gbk_sections.h"

#include <iconv.h>

#include <algorithm>
#include <iterator>

#include "core/lazy.h"
#include "text/utf8.h"

namespace tavix::pinyin {
namespace {

// The first hanzi of each letter in GB2312's pinyin order.
constexpr struct {
  char letter;
  const char* hanzi;
} kFirstOfLetter[] = {
    {'A', "啊"}, {'B', "芭"}, {'C', "擦"}, {'D', "搭"}, {'E', "蛾"}, {'F', "发"}, {'G', "噶"}, {'H', "哈"},
    {'J', "击"}, {'K', "喀"}, {'L', "垃"}, {'M', "妈"}, {'N', "拿"}, {'O', "哦"}, {'P', "啪"}, {'Q', "期"},
    {'R', "然"}, {'S', "撒"}, {'T', "塌"}, {'W', "挖"}, {'X', "昔"}, {'Y', "压"}, {'Z', "匝"},
};

// The code of a two-byte conversion; none otherwise.
std::optional<std::uint16_t> two_byte_code(const std::optional<std::string>& bytes) {
  // ASCII converts to a single byte and so gets no code.
  if (!bytes || bytes->size() != 2) return std::nullopt;
  // The lead byte is the high one: 0xB0 0xA1 gives 0xB0A1. The casts keep bytes above 0x7F from
  // turning negative.
  return static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[0]) * 256 +
                                    static_cast<unsigned char>((*bytes)[1]));
}

}  // namespace

std::optional<std::string> iconv_cp936(std::string_view utf8_char) {
  // Each call opens its own descriptor, so no conversion state is shared between calls or threads.
  iconv_t cd = ::iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(utf8_char);
  char out[16];
  char* inp = in.data();
  size_t inleft = in.size();
  char* outp = out;
  size_t outleft = sizeof out;
  size_t rc = ::iconv(cd, &inp, &inleft, &outp, &outleft);
  ::iconv_close(cd);
  // Input left over means that the character was not converted whole.
  if (rc == static_cast<size_t>(-1) || inleft != 0) return std::nullopt;
  return std::string(out, static_cast<size_t>(outp - out));
}

std::vector<GbkBound> build_gbk_section_bounds(const ToCp936& convert) {
  std::vector<GbkBound> out;
  // A letter whose hanzi cannot be converted is left out, and its codes then fall to the letter
  // before it.
  for (const auto& f : kFirstOfLetter)
    if (auto code = two_byte_code(convert(f.hanzi))) out.push_back({*code, f.letter});
  // The binary search in gbk_section needs ascending codes.
  std::sort(out.begin(), out.end(), [](const GbkBound& a, const GbkBound& b) { return a.code < b.code; });
  return out;
}

const std::vector<GbkBound>& gbk_section_bounds() {
  static Lazy<std::vector<GbkBound>> table([] { return build_gbk_section_bounds(iconv_cp936); });
  return table.get();
}

std::string gbk_section(std::string_view name, const std::vector<GbkBound>& bounds, const ToCp936& convert) {
  if (name.empty()) return std::string(kOtherSection);
  text::Utf8Step first = text::utf8_decode_at(name, 0);
  if (!first.ok) return std::string(kOtherSection);
  auto code = two_byte_code(convert(name.substr(0, first.len)));
  // Without the upper limit, any code above the last boundary would land in the last letter.
  if (!code || *code < kGbkSectionFirst || *code > kGbkSectionLast) return std::string(kOtherSection);
  // The last boundary not above the code.
  auto after = std::upper_bound(bounds.begin(), bounds.end(), *code,
                                [](std::uint16_t c, const GbkBound& b) { return c < b.code; });
  // No boundary is at or below the code, so there is no previous element to read. A code equal to
  // a boundary belongs to that boundary's own letter, since upper_bound stops just past it.
  if (after == bounds.begin()) return std::string(kOtherSection);
  return std::string(1, std::prev(after)->letter);
}

std::string gbk_section(std::string_view name) { return gbk_section(name, gbk_section_bounds(), iconv_cp936); }

}  // namespace tavix::pinyin
