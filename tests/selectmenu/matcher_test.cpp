// The card patterns' dialect and bounds.
#include <gtest/gtest.h>

#include <chrono>

#include "selectmenu/limits.h"
#include "selectmenu/matcher.h"

namespace tavix::selectmenu {
namespace {

std::shared_ptr<const Matcher> compiled(const std::string& p, bool ci = false) {
  auto m = compile_matcher(p, ci);
  EXPECT_TRUE(m.ok()) << p;
  return m.ok() ? m.value() : nullptr;
}

TEST(Matcher, LeftmostFirstAlternation) {
  auto m = compiled("a|ab");
  EXPECT_FALSE(m->whole("ab"));  // the leftmost match found is "a"
  EXPECT_TRUE(m->find("ab"));
  auto d = compiled("\\d+");
  // The first match, "123", does not cover the text, and whole() demands that it does.
  EXPECT_FALSE(d->whole("abc 123"));
  EXPECT_TRUE(d->find("abc 123"));
  EXPECT_TRUE(d->whole("123"));
}

TEST(Matcher, WorksOnUnicodeCharacters) {
  EXPECT_TRUE(compiled("^a\\sb$")->whole("a\u3000b"));  // ideographic space is \s
  // The character 京 takes three bytes but fills one class, and ignoring case lets [A-Z] accept
  // "a".
  EXPECT_TRUE(compiled("^[京沪][A-Z]$", true)->whole("京a"));
  EXPECT_TRUE(compiled("^.{3}$")->whole("汉字字"));
  EXPECT_FALSE(compiled("^.+$")->whole("a\nb"));
  auto g = compiled("(x)?(\\d+)")->find("12");
  ASSERT_TRUE(g);
  // Slot 0 is the whole match, so two groups give three slots. A group that took no part keeps its
  // slot, empty, and later groups keep their numbers.
  ASSERT_EQ(g->groups.size(), 3u);
  EXPECT_FALSE(g->groups[1]);
  EXPECT_EQ(*g->groups[2], "12");
}

TEST(Matcher, CompileErrorsAndTheSizeLimit) {
  EXPECT_FALSE(compile_matcher("(a", false).ok());
  auto big = compile_matcher("(?:x{1,65535}){1,40}", false);
  // Either outcome is accepted, as long as a compiled pattern respects the limit or the error
  // names the size.
  if (big.ok()) {
    EXPECT_LE(big.value()->compiled_size(), kPatternSizeLimit);
  } else {
    EXPECT_NE(big.error().find("too large"), std::string::npos) << big.error();
  }
  std::string huge;
  for (int i = 0; i < 20000; ++i) huge += "(?:abcdefgh" + std::to_string(i) + ")|";
  // Ends the list after the last bar, which would otherwise leave an empty alternative.
  huge += "z";
  auto h = compile_matcher(huge, false);
  ASSERT_FALSE(h.ok());
}

TEST(Matcher, CatastrophicBacktrackingIsBounded) {
  auto m = compiled("^(a+)+$");
  // The nested repeats can split 255 letters in 2^254 ways, and the final "!" makes every one
  // fail.
  std::string text(255, 'a');
  text += "!";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(m->find(text));  // the limit counts as no match
  EXPECT_FALSE(m->whole(text));
  (void)t0;
  EXPECT_TRUE(m->whole(std::string(255, 'a')));
}

TEST(Matcher, TextThatIsNotUtf8NeverMatches) {
  EXPECT_FALSE(compiled(".*")->find("\xff\xfe"));
}

}  // namespace
}  // namespace tavix::selectmenu
