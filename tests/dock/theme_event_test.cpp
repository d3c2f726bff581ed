// A change of the desktop's theme reaching the program through the window
// events: the theme flags, the dock's backdrop and the pages.
#include <gtest/gtest.h>

#include "app/application.h"
#include "fakes.h"
#include "i18n/theme.h"
#include "prefs/broadcast.h"

namespace tavix::dock {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

// Puts the process-wide theme flags back after each test.
class ThemeEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pref_ = THEME_PREF.load();
    saved_light_ = SYSTEM_LIGHT.load();
  }
  void TearDown() override {
    THEME_PREF.store(saved_pref_);
    SYSTEM_LIGHT.store(saved_light_);
  }

  // A program on the rig's shell whose dock bar is the rig's (or none).
  std::unique_ptr<app::ProgramApp> program(testing::Rig& rig, bool with_bar = true) {
    app::AppOptions o;
    o.register_commands = [](app::CommandTable&) {};
    o.delayed_prebuild = false;
    DockBar* bar = with_bar ? rig.dock.get() : nullptr;
    app::attach_dock_theme(o, [bar] { return bar; });
    return app::make_program_app(rig.shell, std::move(o));
  }

  // Sets the program's and the bar's theme state alike.
  static void start_with(testing::Rig& rig, std::uint8_t pref, bool system_light) {
    THEME_PREF.store(pref);
    SYSTEM_LIGHT.store(system_light);
    rig.dock->theme().set_pref(pref);
    rig.dock->theme().set_system_light(system_light);
  }

  static WindowEvent theme(std::string label, bool light) { return {std::move(label), WindowEventKind::ThemeChanged, light}; }

 private:
  std::uint8_t saved_pref_ = 2;
  bool saved_light_ = false;
};

TEST_F(ThemeEventTest, FlipUnderSystemPreferenceRepaintsDockAndTellsPagesOnce) {
  testing::Rig rig;
  platform::WindowOptions settings;
  settings.label = "settings";
  ASSERT_TRUE(rig.shell.create_window(settings).ok());
  rig.prefs.dockTransparency = 0;
  rig.prefs.dockBlur = true;
  start_with(rig, 2, false);
  auto app = program(rig);

  // The shell reports the change for every window; only the first flips.
  app->on_window_event(theme("dock", true));
  app->on_window_event(theme("settings", true));
  rig.shell.run_posted();

  EXPECT_TRUE(SYSTEM_LIGHT.load());
  EXPECT_TRUE(rig.dock->theme().system_light());
  EXPECT_TRUE(rig.dock->theme().effective_light());
  ASSERT_EQ(rig.look.applied.size(), 1u);
  EXPECT_EQ(rig.look.applied[0].label, "dock");
  EXPECT_TRUE(rig.look.applied[0].light);
  EXPECT_EQ(rig.look.applied[0].tint, 0x99FFFFFFu);
  EXPECT_FALSE(rig.look.applied[0].clear);
  const std::vector<std::string> told = {prefs::broadcast_script("light")};
  EXPECT_EQ(rig.shell.evals("dock"), told);
  EXPECT_EQ(rig.shell.evals("settings"), told);

  // And back to dark.
  app->on_window_event(theme("dock", false));
  rig.shell.run_posted();
  ASSERT_EQ(rig.look.applied.size(), 2u);
  EXPECT_FALSE(rig.look.applied[1].light);
  EXPECT_EQ(rig.look.applied[1].tint, 0xB816181Bu);
  EXPECT_EQ(rig.shell.evals("dock").back(), prefs::broadcast_script("dark"));
}

TEST_F(ThemeEventTest, ChangeThatLeavesEffectiveThemeAloneOnlyRecordsSystemTheme) {
  for (std::uint8_t pref : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(pref));
    testing::Rig rig;
    start_with(rig, pref, false);
    auto app = program(rig);
    app->on_window_event(theme("dock", true));
    rig.shell.run_posted();
    EXPECT_TRUE(SYSTEM_LIGHT.load());
    EXPECT_TRUE(rig.dock->theme().system_light());
    EXPECT_EQ(rig.dock->theme().effective_light(), pref == 1);
    EXPECT_TRUE(rig.look.applied.empty());
    EXPECT_TRUE(rig.shell.evals("dock").empty());
  }
}

TEST_F(ThemeEventTest, BarTakesTheProgramsPreferenceWhenItLaggedBehind) {
  // A save set the program's flag to "system" before the bar heard of it.
  testing::Rig rig;
  start_with(rig, 0, false);
  THEME_PREF.store(2);
  auto app = program(rig);
  app->on_window_event(theme("dock", true));
  EXPECT_EQ(rig.dock->theme().pref(), 2);
  ASSERT_EQ(rig.look.applied.size(), 1u);
  EXPECT_TRUE(rig.look.applied[0].light);
}

TEST_F(ThemeEventTest, OtherEventsAndAMissingBarChangeNothingElse) {
  testing::Rig rig;
  start_with(rig, 2, false);
  auto app = program(rig);
  for (auto kind : {WindowEventKind::Focused, WindowEventKind::Blurred, WindowEventKind::Moved,
                    WindowEventKind::Resized, WindowEventKind::CloseRequested, WindowEventKind::Destroyed})
    app->on_window_event(WindowEvent{"dock", kind, true});
  rig.shell.run_posted();
  EXPECT_FALSE(SYSTEM_LIGHT.load());
  EXPECT_TRUE(rig.look.applied.empty());
  EXPECT_TRUE(rig.shell.evals("dock").empty());

  // Without a dock bar the flag still follows and the pages are still told.
  auto bare = program(rig, /*with_bar=*/false);
  bare->on_window_event(theme("dock", true));
  rig.shell.run_posted();
  EXPECT_TRUE(SYSTEM_LIGHT.load());
  EXPECT_FALSE(rig.dock->theme().system_light());
  EXPECT_TRUE(rig.look.applied.empty());
  EXPECT_EQ(rig.shell.evals("dock"), std::vector<std::string>{prefs::broadcast_script("light")});
}

}  // namespace
}  // namespace tavix::dock
