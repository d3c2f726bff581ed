#include "filesearch/ansi_text.h"

#include <gtest/gtest.h>

namespace tavix::filesearch {
namespace {

// The code page comes from the first locale variable that is set, and a
// UTF-8 locale reads its language's legacy page.
TEST(DecodeAnsiText, TheLocalesLegacyCodePageBadBytesAsReplacement) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    std::string bytes, want;
  } cases[] = {
      {"", "", "zh_CN.UTF-8", "\xD6\xD0\xCE\xC4 GBK", "中文 GBK"},
      {"", "", "zh_SG.UTF-8", "\xD6\xD0", "中"},
      {"", "", "zh_TW.UTF-8", "\xA4\xA4\xA4\xE5 Big5", "中文 Big5"},
      {"", "", "zh_HK.UTF-8@stroke", "\xA4\xA4", "中"},
      {"", "", "ja_JP.UTF-8", "\x93\xFA\x96\x7B", "日本"},
      {"", "", "ko_KR.UTF-8", "\xC7\xD1", "한"},
      {"", "", "C", "caf\xE9 \x80", "café €"},
      {"", "", "", "\xE9", "é"},
      {"", "", "de_DE.UTF-8", "\x81x", "\xEF\xBF\xBDx"},        // a byte 1252 leaves undefined
      {"", "", "zh_CN.UTF-8", "ok\xD6", "ok\xEF\xBF\xBD"},       // a lead byte the input ends in
      {"", "", "zh_CN.GB18030", "\x81\x30\x81\x30", "\xC2\x80"},  // the codeset the locale names
      {"C", "", "zh_CN.UTF-8", "\xE9", "é"},                    // LC_ALL comes first
      {"", "zh_TW.UTF-8", "C", "\xA4\xA4", "中"},               // then LC_CTYPE
      {"", "", "zh_CN.UTF-8", "", ""},
  };
  for (const auto& c : cases) {
    std::string codeset = ansi_codeset(c.lc_all, c.lc_ctype, c.lang);
    EXPECT_EQ(decode_ansi_text(c.bytes, codeset), c.want) << c.lc_all << "|" << c.lc_ctype << "|" << c.lang;
  }
  EXPECT_EQ(ansi_codeset("", "", "zh_CN.UTF-8"), "CP936");
  EXPECT_EQ(ansi_codeset("", "", "zh_TW.utf8"), "CP950");
  EXPECT_EQ(ansi_codeset("", "", "POSIX"), "CP1252");
}

// Only a text known to be cut drops the half character it ends in; a bad
// byte before the end is still replaced.
TEST(DecodeAnsiText, ACutTextDropsTheHalfCharacterItEndsIn) {
  EXPECT_EQ(decode_ansi_text("ok\xD6", "CP936", true), "ok");
  EXPECT_EQ(decode_ansi_text("ok\xD6", "CP936", false), "ok\xEF\xBF\xBD");
  EXPECT_EQ(decode_ansi_text("\x80\xFF\xD6\xD0", "CP936", true), "\xE2\x82\xAC\xEF\xBF\xBD中");
}

TEST(DecodeAnsiText, AnUnknownCodesetReadsAsUtf8) {
  EXPECT_EQ(decode_ansi_text("a\xFF" "b 中", "NO-SUCH-CODESET"), "a\xEF\xBF\xBD" "b 中");
}

}  // namespace
}  // namespace tavix::filesearch
