/*
 * Checks how the dock's transparency and blur preferences become a Backdrop, and how the user's
 * theme choice and the system's combine. Backdrop::for_dock turns AppPrefs into a light tint, a
 * dark tint and the clear flag, and tint(bool) picks one of the two. ThemeState is tested apart
 * from it.
 */
#include "dock/backdrop.h"

#include <gtest/gtest.h>

namespace tavix::dock {
namespace {

TEST(DockBackdrop, TintFadesWithTransparency) {
  struct Row {
    std::uint32_t transparency, light, dark;
  };
  // Only the top byte, the alpha, changes, scaled by (100 - transparency) / 100 and rounded: at
  // 50, 0x99 = 153 gives 76.5, so 77 = 0x4D, and 0xB8 = 184 gives 92 = 0x5C.
  const Row rows[] = {{0, 0x99FFFFFF, 0xB816181B},   {20, 0x7AFFFFFF, 0x9316181B}, {50, 0x4DFFFFFF, 0x5C16181B},
                      {80, 0x1FFFFFFF, 0x2516181B},  {100, 0x00FFFFFF, 0x0016181B},
                      {250, 0x00FFFFFF, 0x0016181B}};  // above 100 counts as 100
  for (const Row& r : rows) {
    SCOPED_TRACE(r.transparency);
    AppPrefs p;
    p.dockTransparency = r.transparency;
    Backdrop b = Backdrop::for_dock(p);
    EXPECT_EQ(b.light_tint, r.light);
    EXPECT_EQ(b.dark_tint, r.dark);
    EXPECT_TRUE(b.settle);
  }
}

TEST(DockBackdrop, ClearVeilOrBlur) {
  AppPrefs p;
  p.dockTransparency = 100;
  p.dockBlur = true;
  EXPECT_TRUE(Backdrop::for_dock(p).clear);  // nothing to blur through a fully clear tint
  // With blur off the backdrop is clear at 50 as well, yet the tint keeps its alpha and is still
  // to be painted.
  p.dockTransparency = 50;
  p.dockBlur = false;
  EXPECT_TRUE(Backdrop::for_dock(p).clear);
  EXPECT_EQ(Backdrop::for_dock(p).tint(true), 0x4DFFFFFFu);
  p.dockTransparency = 0;
  p.dockBlur = true;
  EXPECT_FALSE(Backdrop::for_dock(p).clear);
  EXPECT_EQ(Backdrop::for_dock(p).tint(false), 0xB816181Bu);
}

TEST(DockBackdrop, EffectiveTheme) {
  ThemeState t;
  EXPECT_FALSE(t.effective_light());  // system, system dark
  t.set_system_light(true);
  EXPECT_TRUE(t.effective_light());
  t.set_pref(theme_pref_from_word("dark"));
  EXPECT_FALSE(t.effective_light());  // dark stays dark whatever the system says
  t.set_pref(theme_pref_from_word("light"));
  t.set_system_light(false);
  EXPECT_TRUE(t.effective_light());
  EXPECT_EQ(theme_pref_from_word("Dark"), 2);  // only the exact words
  EXPECT_EQ(tint_hex(0x4DFFFFFF), "0x4DFFFFFF");
  EXPECT_EQ(tint_hex(0x16181B), "0x0016181B");
}

}  // namespace
}  // namespace tavix::dock
