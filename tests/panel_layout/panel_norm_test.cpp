/*
 * Tests the clean-up of three panel settings kept as text: the search width keyword, the list of
 * panels and the offset of each panel. Unusable input is dropped or replaced by a default, with no
 * error reported. Lists come out in one fixed panel order, so settings that mean the same give the
 * same string.
 */
#include "panel_layout/panel_norm.h"

#include <gtest/gtest.h>

namespace tavix::panel_layout {
namespace {

TEST(PanelNorm, SearchWidthKeywordsAreExact) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"quarter", "quarter"}, {"third", "third"},   {"half", "half"},     {"two-thirds", "two-thirds"},
               {"panel", "panel"},     {"full", "full"},     {"Half", "full"},     {" half", "full"},
               {"", "full"},           {"sideways", "full"}, {"PANEL", "full"}};
  // The six keywords survive the round trip unchanged. A capital or a leading space already makes
  // a word unknown, and it becomes full.
  for (const auto& c : cases) EXPECT_EQ(search_width_name(parse_search_width(c.in)), c.out) << c.in;
  EXPECT_EQ(parse_search_width("nope"), SearchWidth::Full);
  // Fixes the number as well as the name, so a new value placed before Full fails here.
  EXPECT_EQ(static_cast<int>(SearchWidth::Full), 4);
}

TEST(PanelNorm, PanelListKeepsKnownLabelsInPanelOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"vault,search", "search,vault"},
      {" media , search,media,,Vault,unknown", "search,media"},
      {"medialib,notebook,filesearch,clipboard", "clipboard,filesearch,notebook,medialib"},
      {",,,", ""},
  };
  // Blanks around a name are trimmed and repeats dropped, but case counts: "Vault" is as unknown
  // as "unknown".
  for (const auto& c : cases) EXPECT_EQ(normalize_panel_list(c.in), c.out) << c.in;
}

TEST(PanelNorm, PanelPosCanonicalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"search:-51,40;vault:12,-30", "search:-51,40;vault:12,-30"},
      {"vault:12,-30;search:-51,40", "search:-51,40;vault:12,-30"},       // panel order
      {" search : +3 , -4 ", "search:3,-4"},                              // trimmed, "+" accepted
      {"search:0,0;vault:1,0", "vault:1,0"},                              // zero offsets dropped
      {"search:1,2;search:5,6", "search:1,2"},                            // first of a label wins
      {"search:0,0;search:5,6", "search:5,6"},                            // a dropped entry does not count
      {"search:99999,-99999", "search:16384,-16384"},                     // clamped
      {"search:9223372036854775807,1", "search:16384,1"},                 // fits 64 bits
      {"search:9223372036854775808,1", ""},                               // does not
      {"Search:1,1;dock:1,1;vault:1;vault:a,1;vault:1,2,3;:1,1", ""},      // malformed
      {"media:-9223372036854775808,1", "media:-16384,1"},
      {"notebook:1,1;;", "notebook:1,1"},
  };
  // An entry goes only when both offsets are 0, so "vault:1,0" stays. Numbers are read as 64 bits
  // before they are clamped to 16384 either way; one that does not fit makes its entry malformed
  // and removes it.
  for (const auto& c : cases) EXPECT_EQ(normalize_panel_pos(c.in), c.out) << c.in;
  // The canonical form is a fixed point.
  for (const auto& c : cases) EXPECT_EQ(normalize_panel_pos(c.out), c.out) << c.out;
}

}  // namespace
}  // namespace tavix::panel_layout
