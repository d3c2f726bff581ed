/*
 * Runs the two normalisers of the menu's preference texts over tables of input and expected
 * output. Groups come back lower-cased, once each and in one fixed order, and a text naming no
 * known group gives all four, while an exclude list keeps its first-seen order and may stay empty.
 */
#include "ctxmenu/ctx_norm.h"

#include <gtest/gtest.h>

namespace tavix::ctxmenu {
namespace {

TEST(CtxNorm, Groups) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"generic,site,explorer,browser", "generic,site,explorer,browser"},
      {"Site, EXPLORER", "site,explorer"},
      {"browser,generic,browser", "generic,browser"},
      {"", "generic,site,explorer,browser"},
      {"nothing,known", "generic,site,explorer,browser"},
      {" \u3000site\u00a0,", "site"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ctx_groups(c.in), c.out) << c.in;
  EXPECT_EQ(parse_ctx_groups("explorer"), kExplorer);
}

TEST(CtxNorm, ExcludeList) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" Chrome.EXE, ,chrome.exe,msedge.exe ", "chrome.exe,msedge.exe"},
      {"", ""},
      {",,", ""},
      {"B,a,b,A", "b,a"},
      {"ÄPP,äpp", "Äpp,äpp"},  // only A-Z are folded
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ctx_exclude(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavix::ctxmenu
