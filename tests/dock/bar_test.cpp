/*
 * Drives a DockBar on in-memory fakes and checks what it reserves with the desktop, where its
 * window lands, what it logs and which timers it queues. A test normally builds a Rig, adjusts its
 * monitors, preferences or failure switches, calls register_appbar, and then reads the results
 * back from the fakes. Work that runs later takes two steps: timers.fire_upto runs the queued
 * callbacks, and shell.run_posted runs what they posted to the main thread. At 96 DPI the reserved
 * band is 76 px wide and the window sits 8 px inside it, which gives most of the expected numbers.
 */
#include "dock/bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "dock/fakes.h"

namespace tavix::dock {
namespace {

using testing::mon;
using testing::Rig;

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so it must
// not be copied or moved, and the destructor clears the sink before the vector goes away.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  // Looks for the part inside one line at a time; text spread over two lines is not found.
  bool has(std::string_view part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(DockBar, StateBeforeRegistration) {
  Rig rig;
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Right);
  EXPECT_EQ(rig.dock->monitor_index(), 0u);
  EXPECT_FALSE(rig.dock->placed());
  // The failures come back as error text, and neither call needs a monitor or window to reach this
  // answer.
  EXPECT_EQ(rig.dock->place_appbar(DockEdge::Right).error(), "appbar not initialized");
  EXPECT_EQ(rig.dock->move_appbar(DockEdge::Left, 0).error(), "appbar not initialized");
}

TEST(DockBar, RegisterPlacesShowsAndSchedules) {
  Rig rig;
  LogCapture log;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  EXPECT_TRUE(rig.dock->placed());
  // The band is 1920 - 76 = 1844 to 1920 over the full height. The window is inset by 8 on each
  // side: x 1852, width 76 - 16 = 60, height 1080 - 16 = 1064.
  EXPECT_EQ(rig.bar.reserved, (Rect{1844, 0, 1920, 1080}));
  EXPECT_EQ(rig.window(), (platform::Rect{1852, 8, 60, 1064}));
  EXPECT_TRUE(rig.shell.window("dock")->visible);
  EXPECT_EQ(rig.timers.delays(), (std::vector<std::int64_t>{500, 500, 1500, 3000, 6000, 12000}));  // settle + five
  ASSERT_EQ(rig.look.applied.size(), 1u);
  EXPECT_EQ(rig.look.applied[0].tint, 0xB816181Bu);  // dark by default, opaque tint
  EXPECT_TRUE(log.has("[appbar] dock registered Right"));
  // The fake's taskbar is left unset here, which counts as no answer from the shell, unlike an
  // answer with an empty list.
  EXPECT_TRUE(log.has("[appbar] ABM_GETTASKBARPOS 没应答"));
  EXPECT_EQ(rig.look.corners.back(), (std::pair<std::string, bool>{"dock", true}));
}

TEST(DockBar, RegisterWithoutDockWindowOrRefused) {
  // No "dock" window is created, so registration has nothing to attach to.
  Rig rig(false);
  EXPECT_EQ(rig.dock->register_appbar(DockEdge::Right, 0).error(), "dock window not created from config");
  Rig refused;
  refused.bar.fail_add = 1;
  EXPECT_EQ(refused.dock->register_appbar(DockEdge::Right, 0).error(), "ABM_NEW failed");
}

TEST(DockBar, ShellAnswersThatUnplaceTheBar) {
  Rig rig;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  // The failure switches count down: 1 fails the next call, and the one after it succeeds, as the
  // successful placement below shows.
  rig.bar.fail_query = 1;
  EXPECT_EQ(rig.dock->place_appbar(DockEdge::Right).error(), "ABM_QUERYPOS 失败（shell 没有应答？）");
  EXPECT_FALSE(rig.dock->placed());
  ASSERT_TRUE(rig.dock->place_appbar(DockEdge::Right).ok());
  rig.bar.fail_setpos = 1;
  EXPECT_EQ(rig.dock->place_appbar(DockEdge::Right).error(), "ABM_SETPOS 失败");
  EXPECT_FALSE(rig.dock->placed());
  rig.bar.query_flips_edge = true;
  EXPECT_EQ(rig.dock->place_appbar(DockEdge::Right).error(), "AppBar edge mismatch");
  // The edge flip is still switched on, so getting this error instead shows that the monitor
  // lookup comes before the edge check.
  rig.monitors.snap.clear();
  EXPECT_EQ(rig.dock->place_appbar(DockEdge::Right).error(), "no monitor available");
}

TEST(DockBar, QueryAnswerNarrowsAndTaskbarTrimsOnlyTheWindow) {
  Rig rig;
  LogCapture log;
  // Another bar already holds 50 px at the right edge.
  rig.bar.query_answer = Rect{0, 0, 1870, 1080};
  rig.bar.taskbar = std::vector<appbar::BarPos>{{appbar::BarEdge::Bottom, Rect{0, 1040, 1920, 1080}}};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  // The shell's answer moves the right side to 1870, and the band keeps its width: 1870 - 76 =
  // 1794.
  EXPECT_EQ(rig.bar.reserved, (Rect{1794, 0, 1870, 1080}));          // the band stays whole
  // The task bar starts at 1040, so the height is 1040 - 2 * 8 = 1024, while x follows the moved
  // band: 1794 + 8 = 1802.
  EXPECT_EQ(rig.window(), (platform::Rect{1802, 8, 60, 1024}));       // the window stops at the task bar
  EXPECT_TRUE(log.has("任务栏压在条带上"));
}

// X11 desktops report their panels (several, or none) from their struts.
TEST(DockBar, TopAndBottomPanelsTrimTheWindowNotTheBand) {
  using appbar::BarEdge;
  struct Row {
    const char* what;
    std::vector<appbar::BarPos> panels;
    platform::Rect window;
  };
  // Margins are applied after the trim. With 30 px taken at the top, y is 30 + 8 = 38 and the
  // height 1080 - 30 - 16 = 1034; a bottom panel from 1040 as well leaves 1040 - 30 - 16 = 994.
  // The last three rows must leave the window alone: no horizontal overlap with the band, or a
  // panel on a side edge.
  const Row rows[] = {
      {"none", {}, {1852, 8, 60, 1064}},
      {"30 px at the top", {{BarEdge::Top, Rect{0, 0, 1920, 30}}}, {1852, 38, 60, 1034}},
      {"top and bottom", {{BarEdge::Top, Rect{0, 0, 1920, 30}}, {BarEdge::Bottom, Rect{0, 1040, 1920, 1080}}},
       {1852, 38, 60, 994}},
      {"top panel over the other half only", {{BarEdge::Top, Rect{0, 0, 960, 30}}}, {1852, 8, 60, 1064}},
      {"bottom panel on the next monitor", {{BarEdge::Bottom, Rect{1920, 1040, 3840, 1080}}}, {1852, 8, 60, 1064}},
      {"a side bar", {{BarEdge::Left, Rect{0, 0, 40, 1080}}}, {1852, 8, 60, 1064}},
  };
  for (const Row& r : rows) {
    Rig rig;
    LogCapture log;
    // Assigning even an empty list makes the fake answer, so the "none" row tests a desktop
    // without panels rather than a shell that stays silent.
    rig.bar.taskbar = r.panels;
    ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok()) << r.what;
    EXPECT_EQ(rig.bar.reserved, (Rect{1844, 0, 1920, 1080})) << r.what;
    EXPECT_EQ(rig.window(), r.window) << r.what;
    // The trim line may be logged only when the window really differs from the untrimmed
    // rectangle.
    bool trimmed = !(r.window == platform::Rect{1852, 8, 60, 1064});
    EXPECT_EQ(log.has("任务栏压在条带上"), trimmed) << r.what;
    // Each panel is named at registration; an empty answer is not a silent desktop.
    EXPECT_EQ(log.has("任务栏 edge="), !r.panels.empty()) << r.what;
    EXPECT_EQ(log.has("no task bar or panel reserves room"), r.panels.empty()) << r.what;
    EXPECT_FALSE(log.has("ABM_GETTASKBARPOS")) << r.what;
  }
}

TEST(DockBar, BackdropLineOnlyForACallThatWasMade) {
  Rig rig;
  LogCapture log;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  EXPECT_TRUE(log.has("[appbar] SetWindowCompositionAttribute(acrylic, tint=0xB816181B) -> 1"));
  // A desktop without backdrops: the call is still asked, no result is claimed.
  rig.look.backdrop_result = std::nullopt;
  // A second capture holds only lines logged from here on, so the line from registration cannot
  // satisfy the check below.
  LogCapture none;
  rig.dock->apply_dock_backdrop();
  // One call came from registration and one from the explicit request above.
  EXPECT_EQ(rig.look.applied.size(), 2u);
  EXPECT_FALSE(none.has("SetWindowCompositionAttribute"));
}

TEST(DockBar, FlushAndHighDpi) {
  Rig rig;
  rig.prefs.dockStyle = "flush";
  rig.monitors.snap = {mon({0, 0, 2880, 1620}, 144)};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Left, 0).ok());
  // The band scales with DPI, 76 * 144 / 96 = 114, and the flush style has no margin, so the
  // window fills it from corner to corner.
  EXPECT_EQ(rig.window(), (platform::Rect{0, 0, 114, 1620}));
  EXPECT_EQ(rig.look.corners.back().second, false);
}

TEST(DockBar, UsesTheFirstMonitorWhenTheIndexIsGone) {
  Rig rig;
  rig.monitors.snap = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  // Index 3 does not exist among two monitors, so placement falls back to index 0.
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 3).ok());
  EXPECT_EQ(rig.bar.reserved, (Rect{1844, 0, 1920, 1080}));
}

TEST(DockBar, MoveToAnotherEdgeAndMonitor) {
  Rig rig;
  rig.monitors.snap = {mon({0, 0, 1920, 1080}), mon({-1920, 0, 0, 1080})};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  // Drops the six timers queued by registration so that the count below covers the move alone.
  rig.timers.pending.clear();
  ASSERT_TRUE(rig.dock->move_appbar(DockEdge::Left, 1).ok());
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Left);
  EXPECT_EQ(rig.dock->monitor_index(), 1u);
  // The second monitor lies left of the origin: the band runs from -1920 to -1920 + 76 = -1844,
  // and the window starts at -1920 + 8 = -1912.
  EXPECT_EQ(rig.bar.reserved, (Rect{-1920, 0, -1844, 1080}));
  EXPECT_EQ(rig.window(), (platform::Rect{-1912, 8, 60, 1064}));
  EXPECT_EQ(rig.timers.pending.size(), 5u);

  // The same edge and monitor again: nothing happens.
  rig.bar.calls.clear();
  ASSERT_TRUE(rig.dock->move_appbar(DockEdge::Left, 1).ok());
  EXPECT_TRUE(rig.bar.calls.empty());
}

TEST(DockBar, MoveStoresOnlyAMonitorThatExists) {
  Rig rig;
  rig.monitors.snap = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 1).ok());
  ASSERT_TRUE(rig.dock->move_appbar(DockEdge::Left, 5).ok());
  // The index stored is that of the monitor actually used, not the 5 that was asked for; otherwise
  // later reads would name a monitor that isn't there.
  EXPECT_EQ(rig.dock->monitor_index(), 0u);
  EXPECT_EQ(rig.bar.reserved, (Rect{0, 0, 76, 1080}));
}

TEST(DockBar, FailedMoveRestoresTheOldPlacement) {
  Rig rig;
  rig.monitors.snap = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  auto before = rig.window();

  // The desktop refuses the new registration.
  rig.bar.fail_add = 1;
  Status st = rig.dock->move_appbar(DockEdge::Left, 1);
  EXPECT_EQ(st.error(), "ABM_NEW failed for Left @monitor 1");
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Right);
  EXPECT_EQ(rig.dock->monitor_index(), 0u);
  EXPECT_TRUE(rig.dock->placed());
  EXPECT_EQ(rig.bar.reserved, (Rect{1844, 0, 1920, 1080}));
  EXPECT_EQ(rig.window(), before);

  // The desktop takes the registration but refuses the band.
  rig.bar.fail_setpos = 1;
  st = rig.dock->move_appbar(DockEdge::Left, 1);
  EXPECT_EQ(st.error(), "ABM_SETPOS 失败");
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Right);
  EXPECT_EQ(rig.dock->monitor_index(), 0u);
  EXPECT_TRUE(rig.dock->placed());
  EXPECT_TRUE(rig.bar.registered);
  EXPECT_EQ(rig.bar.reserved, (Rect{1844, 0, 1920, 1080}));
  EXPECT_EQ(rig.window(), before);
}

TEST(DockBar, CenterStyleWaitsForTheFirstHeight) {
  Rig rig;
  rig.prefs.dockStyle = "center";
  rig.monitors.snap = {mon({0, 0, 2880, 1000}, 144)};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  // The window stays hidden until the page reports its height, so it is not first shown at the
  // wrong size.
  EXPECT_FALSE(rig.shell.window("dock")->visible);
  EXPECT_TRUE(rig.dock->first_show_pending());

  rig.dock->set_content_height(500.4);
  EXPECT_EQ(rig.dock->content_height(), 500);
  // The report of 500 becomes 500 * 144 / 96 = 750 px, centred in the 1000 px band at (1000 - 750)
  // / 2 = 125. The band starts at 2880 - 114 = 2766, and the 12 px margin gives x 2778.
  EXPECT_EQ(rig.window(), (platform::Rect{2778, 125, 90, 750}));
  rig.timers.fire_upto(0);  // the immediate show
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("dock")->visible);
  // The 2 s wait finds the flag already taken: nothing more.
  rig.timers.fire_upto(2000);
  rig.shell.run_posted();
  auto calls = rig.shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show dock"), 1);
}

TEST(DockBar, CenterStyleShowsAfterTwoSecondsWithoutAReport) {
  Rig rig;
  LogCapture log;
  rig.prefs.dockStyle = "center";
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  rig.timers.fire_upto(2000);
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("dock")->visible);
  EXPECT_TRUE(log.has("页面 2000ms 内没报高度"));
  EXPECT_EQ(rig.window(), (platform::Rect{1852, 8, 60, 1064}));  // the card rectangle
}

TEST(DockBar, ContentHeightIsRoundedAndClamped) {
  struct Row {
    double in;
    std::int32_t out;
  };
  // Converting NaN or a double outside the integer's range is undefined in C++, so those rows need
  // an answer before any conversion. Halves round up: 812.5 gives 813.
  const Row rows[] = {{812.4, 812}, {812.5, 813}, {-3, 0}, {25000, 20000}, {std::nan(""), 0}, {1e300, 20000},
                      {-0.4, 0}};
  for (const Row& r : rows) EXPECT_EQ(clamp_content_height(r.in), r.out) << r.in;
}

TEST(DockBar, ShellRestartRegistersAgainOrRetries) {
  Rig rig;
  LogCapture log;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  rig.timers.pending.clear();
  EXPECT_TRUE(rig.dock->on_event({DockEventKind::ShellRestarted, 0}));
  EXPECT_TRUE(rig.dock->placed());
  EXPECT_TRUE(log.has("shell 重启后已重新注册 Right @monitor 0（1 块屏）"));

  // The desktop is not ready yet: four retries, stopping after the first success.
  rig.timers.pending.clear();
  // Two refusals use up the restart event and the 1000 ms retry, which leaves the 3000 ms retry as
  // the first to succeed.
  rig.bar.fail_add = 2;
  rig.dock->on_event({DockEventKind::ShellRestarted, 0});
  EXPECT_FALSE(rig.dock->placed());
  EXPECT_TRUE(log.has("（稍后重试）"));
  EXPECT_EQ(rig.timers.delays(), (std::vector<std::int64_t>{1000, 3000, 7000, 15000}));
  rig.timers.fire_upto(1000);
  rig.shell.run_posted();
  EXPECT_FALSE(rig.dock->placed());
  EXPECT_TRUE(log.has("重新注册重试失败：ABM_NEW failed"));
  rig.timers.fire_upto(3000);
  rig.shell.run_posted();
  EXPECT_TRUE(rig.dock->placed());
  rig.bar.calls.clear();
  rig.timers.fire_upto(15000);  // the later retries find the bar placed
  rig.shell.run_posted();
  // Only a fresh registration is ruled out; other calls to the bar are allowed.
  for (auto& c : rig.bar.calls) EXPECT_NE(c, "new Right");
}

TEST(DockBar, EventsReachTheirHandlers) {
  Rig rig;
  std::vector<std::string> seen;
  DockHooks h;
  h.hotkey = [&](std::int64_t id) { seen.push_back("hotkey " + std::to_string(id)); };
  // Clipboard updates reach clipboard_changed only while this returns true.
  h.clipboard_started = [] { return true; };
  h.clipboard_changed = [&] { seen.push_back("clip"); };
  h.clipboard_stop = [&] { seen.push_back("clip-stop"); };
  h.wake_fullscreen = [&] { seen.push_back("wake"); };
  h.display_changed = [&] { seen.push_back("display"); };
  rig.dock->set_hooks(h);
  EXPECT_FALSE(rig.dock->on_event({DockEventKind::Hotkey, 3358}));
  EXPECT_FALSE(rig.dock->on_event({DockEventKind::ClipboardUpdate, 0}));
  EXPECT_TRUE(rig.dock->on_event({DockEventKind::DisplayChanged, 0}));  // not registered yet: nothing
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  // Notice 2 goes to wake_fullscreen and is not passed on to the window.
  EXPECT_FALSE(rig.dock->on_event({DockEventKind::BarNotice, 2}));
  rig.monitors.snap = {mon({0, 0, 2560, 1440})};
  EXPECT_TRUE(rig.dock->on_event({DockEventKind::DisplayChanged, 0}));
  EXPECT_EQ(rig.bar.reserved, (Rect{2484, 0, 2560, 1440}));
  EXPECT_TRUE(rig.dock->on_event({DockEventKind::Destroyed, 0}));
  EXPECT_FALSE(rig.dock->placed());
  EXPECT_FALSE(rig.bar.registered);
  // "display" appears once although two display events were sent, because the one before
  // registration reached no hook. "clip-stop" comes from the Destroyed event.
  EXPECT_EQ(seen, (std::vector<std::string>{"hotkey 3358", "clip", "wake", "display", "clip-stop"}));
}

TEST(DockBar, ReplaceFailureIsOnlyLogged) {
  Rig rig;
  LogCapture log;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  rig.bar.fail_setpos = 1;
  // Notice 1 asks for a new placement; on_event has no error to return, so the log is where a
  // failure shows.
  rig.dock->on_event({DockEventKind::BarNotice, 1});
  EXPECT_TRUE(log.has("[appbar] reposition(Right) 失败：ABM_SETPOS 失败"));
}

TEST(DockBar, ThemeAndBackdrop) {
  Rig rig;
  rig.look.light = true;
  rig.prefs.dockTransparency = 50;
  rig.prefs.dockBlur = false;
  rig.dock->init_theme_state();
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  ASSERT_EQ(rig.look.applied.size(), 1u);
  EXPECT_TRUE(rig.look.applied[0].light);
  EXPECT_TRUE(rig.look.applied[0].clear);
  EXPECT_EQ(rig.look.applied[0].tint, 0x4DFFFFFFu);
  rig.timers.fire_upto(500);  // the settle, and the first re-placement
  rig.shell.run_posted();
  // Registration applied the backdrop once, and the two 500 ms timers together add exactly one
  // more call.
  EXPECT_EQ(rig.look.applied.size(), 2u);
}

}  // namespace
}  // namespace tavix::dock
