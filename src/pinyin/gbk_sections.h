// The section letters of application names: a name whose first character
// is a level-1 hanzi of GB2312 (GBK codes 0xB0A1 to 0xD7F9, ordered by
// pinyin) goes under the letter of that reading; every other name goes to
// "其他". The boundaries come from the system's code-page conversion
// (iconv "CP936"); without it the table is empty and every name is "其他".
//
// Threads: gbk_section_bounds() is built once, on first use, while other
// first users wait; everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::pinyin {

struct GbkBound {
  std::uint16_t code = 0;  // first byte * 256 + second byte
  char letter = 0;
  friend bool operator==(const GbkBound&, const GbkBound&) = default;
};

inline constexpr std::uint16_t kGbkSectionFirst = 0xB0A1;
inline constexpr std::uint16_t kGbkSectionLast = 0xD7F9;
inline constexpr std::string_view kOtherSection = "其他";

// One character (UTF-8) in code page 936; none when the conversion is not
// available or the character has no form there.
using ToCp936 = std::function<std::optional<std::string>(std::string_view utf8_char)>;
// Through iconv; none when the system has no "CP936" converter.
std::optional<std::string> iconv_cp936(std::string_view utf8_char);

// The 23 boundaries (A 啊 … Z 匝, no I, U or V) whose conversion gives
// exactly two bytes, ascending by code.
std::vector<GbkBound> build_gbk_section_bounds(const ToCp936& convert);
// The table of this process (iconv), built on first use.
const std::vector<GbkBound>& gbk_section_bounds();

// The section of a name: a letter "A" … "Z", or "其他".
std::string gbk_section(std::string_view name, const std::vector<GbkBound>& bounds, const ToCp936& convert);
std::string gbk_section(std::string_view name);

}  // namespace tavix::pinyin
