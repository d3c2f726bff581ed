// Section letters of application names through the system's CP936
// conversion, at the boundaries of the table.
#include "pinyin/gbk_sections.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace tavix::pinyin {
namespace {

// The character of a GBK code, through iconv the other way.
std::string from_gbk(std::uint16_t code) {
  iconv_t cd = ::iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  char out[8];
  char* inp = in;
  size_t inleft = 2;
  char* outp = out;
  size_t outleft = sizeof out;
  size_t rc = ::iconv(cd, &inp, &inleft, &outp, &outleft);
  ::iconv_close(cd);
  return rc == static_cast<size_t>(-1) ? std::string() : std::string(out, static_cast<size_t>(outp - out));
}

TEST(GbkSections, TheTableFromTheSystemConversion) {
  if (!iconv_cp936("啊")) GTEST_SKIP() << "no CP936 converter on this system";
  const std::vector<GbkBound> want = {
      {0xB0A1, 'A'}, {0xB0C5, 'B'}, {0xB2C1, 'C'}, {0xB4EE, 'D'}, {0xB6EA, 'E'}, {0xB7A2, 'F'},
      {0xB8C1, 'G'}, {0xB9FE, 'H'}, {0xBBF7, 'J'}, {0xBFA6, 'K'}, {0xC0AC, 'L'}, {0xC2E8, 'M'},
      {0xC4C3, 'N'}, {0xC5B6, 'O'}, {0xC5BE, 'P'}, {0xC6DA, 'Q'}, {0xC8BB, 'R'}, {0xC8F6, 'S'},
      {0xCBFA, 'T'}, {0xCDDA, 'W'}, {0xCEF4, 'X'}, {0xD1B9, 'Y'}, {0xD4D1, 'Z'},
  };
  EXPECT_EQ(gbk_section_bounds(), want);
  EXPECT_EQ(&gbk_section_bounds(), &gbk_section_bounds());  // built once
}

TEST(GbkSections, NamesAtTheBoundaries) {
  if (!iconv_cp936("啊")) GTEST_SKIP() << "no CP936 converter on this system";
  struct Case {
    std::uint16_t code;  // of the first character
    const char* section;
  };
  const Case cases[] = {
      {0xB0A1, "A"},     // 啊: the first of the range
      {0xB0C4, "A"},     // just below B's boundary
      {0xB0C5, "B"},     // B's boundary itself
      {0xB2C0, "B"},     // the last before C
      {0xC5B6, "O"},     // 哦, O's one-character stretch
      {0xC5BD, "O"},
      {0xC5BE, "P"},
      {0xD4D1, "Z"},
      {0xD7F9, "Z"},     // 座: the last of the range
      {0xB0A0, "其他"},  // a GBK extension character just below the range
      {0xD8A1, "其他"},  // a level-2 hanzi, above the range
  };
  for (const auto& c : cases) {
    std::string ch = from_gbk(c.code);
    ASSERT_FALSE(ch.empty()) << std::hex << c.code;
    EXPECT_EQ(gbk_section(ch + "应用"), c.section) << std::hex << c.code;
  }
  for (const char* other : {"", "Visual Studio", "1Password", "\xFF\xFE", "😀"})
    EXPECT_EQ(gbk_section(other), "其他") << other;
}

TEST(GbkSections, WithoutTheConversionEverythingIsOther) {
  ToCp936 none = [](std::string_view) { return std::optional<std::string>(); };
  std::vector<GbkBound> table = build_gbk_section_bounds(none);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(gbk_section("微信", table, none), "其他");
  // A converter that answers for names but built no table: still "其他".
  EXPECT_EQ(gbk_section("啊", table, iconv_cp936), "其他");
}

}  // namespace
}  // namespace tavix::pinyin
