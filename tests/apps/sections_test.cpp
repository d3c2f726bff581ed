#include <gtest/gtest.h>

#include "apps/sections.h"

namespace tavix::apps {
namespace {

TEST(Sections, FirstCharacterDecides) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"微信", "W"},  {"7-Zip", "#"},   {"Éditeur", "其他"}, {"Ωmega", "其他"}, {"zoom", "Z"}, {"Zoom", "Z"},
      {"©Corp", "#"}, {"€uro", "#"},   {"", "其他"},        {"座", "Z"},       // last level-1 character
      {"亍", "其他"},  // level 2
      {"們", "其他"},  // traditional, outside GB2312
      {"カナ", "其他"}, {" lead", "#"},
  };
  for (const auto& c : cases) EXPECT_EQ(section_of(c.name), c.want) << c.name;
}

// Each boundary character starts its letter; the one before it still
// belongs to the previous letter.
TEST(Sections, OneNamePerBoundary) {
  struct Case {
    const char* first;
    const char* before;  // the character just below the boundary
    char letter;
  } cases[] = {
      {"啊", nullptr, 'A'}, {"芭", "澳", 'B'}, {"擦", "怖", 'C'}, {"搭", "错", 'D'}, {"蛾", "堕", 'E'},
      {"发", "贰", 'F'},    {"噶", "咐", 'G'}, {"哈", "过", 'H'}, {"击", "祸", 'J'}, {"喀", "骏", 'K'},
      {"垃", "阔", 'L'},    {"妈", "络", 'M'}, {"拿", "穆", 'N'}, {"哦", "诺", 'O'}, {"啪", "沤", 'P'},
      {"期", "瀑", 'Q'},    {"然", "群", 'R'}, {"撒", "弱", 'S'}, {"塌", "所", 'T'}, {"挖", "唾", 'W'},
      {"昔", "误", 'X'},    {"压", "迅", 'Y'}, {"匝", "孕", 'Z'},
  };
  char previous = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(section_of(c.first), std::string(1, c.letter)) << c.first;
    if (c.before) {
      EXPECT_EQ(section_of(c.before), std::string(1, previous)) << c.before;
    }
    previous = c.letter;
  }
}

TEST(Sections, Ranks) {
  EXPECT_EQ(section_rank("A"), 0);
  EXPECT_EQ(section_rank("Z"), 25);
  EXPECT_EQ(section_rank("#"), 26);
  EXPECT_EQ(section_rank("其他"), 27);
}

}  // namespace
}  // namespace tavix::apps
