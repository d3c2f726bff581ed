// A change of the desktop's theme reaching the program through the window
// events: the theme flags, the dock's backdrop and the pages.
#include <gtest/gtest.h>

#include <fstream>

#include "dock/module/module.h"
#include "fakes.h"
#include "i18n/theme.h"
#include "prefs/broadcast.h"
#include "support/test_program.h"

namespace tavix::dock {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

class ThemeEventTest : public ::testing::Test {
 protected:
  // The whole program on a desktop of fakes, with its own dock strip (or
  // none); the desktop's look is kept so the test sees what was painted.
  struct Desk {
    tavix::testing::TempDir dir;
    platform::FakeShell shell;
    testing::FakeLook* look = nullptr;
    std::unique_ptr<app::Program> program;

    explicit Desk(bool with_bar = true, const std::string& prefs_json = "{}") {
      std::filesystem::create_directories(dir.path() / "config");
      std::ofstream(dir.path() / "config" / "prefs.json") << prefs_json;
      platform::WindowOptions o;
      o.label = "dock";
      o.visible = false;
      (void)shell.create_window(o);
      platform::Desktop d = tavix::testing::shell_only_desktop(shell);
      if (with_bar) {
        auto monitors = std::make_unique<testing::FakeMonitors>();
        monitors->snap = {testing::mon({0, 0, 1920, 1080})};
        auto l = std::make_unique<testing::FakeLook>();
        look = l.get();
        d.appbar = std::make_unique<tavix::appbar::FakeAppBar>();
        d.monitors = std::move(monitors);
        d.look = std::move(l);
      }
      app::ProgramOptions opts;
      opts.delayed_prebuild = false;
      program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(opts));
    }
    DockBar& bar() { return program->dock()->bar(); }
    const std::vector<testing::FakeLook::Applied>& applied() const { return look->applied; }
  };

  // Sets the program's and the bar's theme state alike.
  static void start_with(Desk& desk, std::uint8_t pref, bool system_light) {
    desk.program->ui().theme_pref.store(pref);
    desk.program->ui().system_light.store(system_light);
    desk.bar().theme().set_pref(pref);
    desk.bar().theme().set_system_light(system_light);
  }

  static WindowEvent theme(std::string label, bool light) { return {std::move(label), WindowEventKind::ThemeChanged, light}; }
};

TEST_F(ThemeEventTest, FlipUnderSystemPreferenceRepaintsDockAndTellsPagesOnce) {
  Desk rig(true, R"({"dockTransparency":0,"dockBlur":true})");
  platform::WindowOptions settings;
  settings.label = "settings";
  ASSERT_TRUE(rig.shell.create_window(settings).ok());
  start_with(rig, 2, false);
  auto& app = rig.program;

  // The shell reports the change for every window; only the first flips.
  app->on_window_event(theme("dock", true));
  app->on_window_event(theme("settings", true));
  rig.shell.run_posted();

  EXPECT_TRUE(app->ui().system_light.load());
  EXPECT_TRUE(rig.bar().theme().system_light());
  EXPECT_TRUE(rig.bar().theme().effective_light());
  ASSERT_EQ(rig.applied().size(), 1u);
  EXPECT_EQ(rig.applied()[0].label, "dock");
  EXPECT_TRUE(rig.applied()[0].light);
  EXPECT_EQ(rig.applied()[0].tint, 0x99FFFFFFu);
  EXPECT_FALSE(rig.applied()[0].clear);
  const std::vector<std::string> told = {prefs::broadcast_script("light")};
  EXPECT_EQ(rig.shell.evals("dock"), told);
  EXPECT_EQ(rig.shell.evals("settings"), told);

  // And back to dark.
  app->on_window_event(theme("dock", false));
  rig.shell.run_posted();
  ASSERT_EQ(rig.applied().size(), 2u);
  EXPECT_FALSE(rig.applied()[1].light);
  EXPECT_EQ(rig.applied()[1].tint, 0xB816181Bu);
  EXPECT_EQ(rig.shell.evals("dock").back(), prefs::broadcast_script("dark"));
}

TEST_F(ThemeEventTest, ChangeThatLeavesEffectiveThemeAloneOnlyRecordsSystemTheme) {
  for (std::uint8_t pref : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(pref));
    Desk rig;
    start_with(rig, pref, false);
    auto& app = rig.program;
    app->on_window_event(theme("dock", true));
    rig.shell.run_posted();
    EXPECT_TRUE(app->ui().system_light.load());
    EXPECT_TRUE(rig.bar().theme().system_light());
    EXPECT_EQ(rig.bar().theme().effective_light(), pref == 1);
    EXPECT_TRUE(rig.applied().empty());
    EXPECT_TRUE(rig.shell.evals("dock").empty());
  }
}

TEST_F(ThemeEventTest, BarTakesTheProgramsPreferenceWhenItLaggedBehind) {
  // A save set the program's flag to "system" before the bar heard of it.
  Desk rig;
  start_with(rig, 0, false);
  rig.program->ui().theme_pref.store(2);
  auto& app = rig.program;
  app->on_window_event(theme("dock", true));
  EXPECT_EQ(rig.bar().theme().pref(), 2);
  ASSERT_EQ(rig.applied().size(), 1u);
  EXPECT_TRUE(rig.applied()[0].light);
}

TEST_F(ThemeEventTest, OtherEventsAndAMissingBarChangeNothingElse) {
  Desk rig;
  start_with(rig, 2, false);
  auto& app = rig.program;
  for (auto kind : {WindowEventKind::Focused, WindowEventKind::Blurred, WindowEventKind::Moved,
                    WindowEventKind::Resized, WindowEventKind::CloseRequested, WindowEventKind::Destroyed})
    app->on_window_event(WindowEvent{"dock", kind, true});
  rig.shell.run_posted();
  EXPECT_FALSE(app->ui().system_light.load());
  EXPECT_TRUE(rig.applied().empty());
  EXPECT_TRUE(rig.shell.evals("dock").empty());

  // Without a dock bar the flag still follows and the pages are still told.
  Desk bare(/*with_bar=*/false);
  EXPECT_EQ(bare.program->dock(), nullptr);
  bare.program->on_window_event(theme("dock", true));
  bare.shell.run_posted();
  EXPECT_TRUE(bare.program->ui().system_light.load());
  EXPECT_FALSE(app->ui().system_light.load());  // the other program's flag is its own
  EXPECT_FALSE(rig.bar().theme().system_light());
  EXPECT_TRUE(rig.applied().empty());
  EXPECT_EQ(bare.shell.evals("dock"), std::vector<std::string>{prefs::broadcast_script("light")});
}

}  // namespace
}  // namespace tavix::dock
