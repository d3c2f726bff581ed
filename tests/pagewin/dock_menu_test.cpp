#include "pagewin/dock_menu.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "prefs/prefs_file.h"
#include "rig.h"

namespace tavix::pagewin {
namespace {

using namespace std::chrono_literals;
using testing_rig::Rig;

MenuEntry entry(std::string label) { return MenuEntry{std::move(label), "open_item", GenericJson(), false}; }

// A menu of three rows shown at the pointer, (500, 300).
void show_menu(Rig& rig, size_t rows = 3) {
  rig.control.set_pointer(std::pair{500, 300});
  std::vector<MenuEntry> r;
  for (size_t i = 0; i < rows; ++i) r.push_back(entry("row " + std::to_string(i)));
  ASSERT_TRUE(rig.menu->show(std::move(r)).ok());
  rig.shell.run_posted();
}

void blur(Rig& rig) { rig.menu->on_window_event({"dockmenu", platform::WindowEventKind::Blurred}); }

// The follow-ups: the scheduler's callbacks post; the main thread runs them.
std::vector<std::chrono::milliseconds> fire(Rig& rig) {
  auto waits = rig.timers.fire();
  rig.shell.run_posted();
  return waits;
}

TEST(DockMenuShow, BuildsOnceSizesPlacesShowsFocusesAndTellsThePage) {
  Rig rig;
  show_menu(rig);
  auto w = rig.shell.window("dockmenu");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->opts.page, "menu.html");
  EXPECT_EQ(w->opts.title, "dock menu");
  EXPECT_TRUE(w->opts.always_on_top);
  EXPECT_TRUE(w->opts.skip_taskbar);
  EXPECT_FALSE(w->opts.decorations);
  EXPECT_EQ(w->rect, (platform::Rect{508, 306, 200, 108}));
  EXPECT_EQ(rig.calls_on("dockmenu"),
            (std::vector<std::string>{"create dockmenu", "resize dockmenu", "move dockmenu", "show dockmenu",
                                      "focus dockmenu", "move dockmenu", "eval dockmenu"}));
  EXPECT_EQ(rig.shell.evals("dockmenu").back(),
            R"(window.__onShow && window.__onShow([{"label":"row 0","command":"open_item","args":{},"danger":false},)"
            R"({"label":"row 1","command":"open_item","args":{},"danger":false},)"
            R"({"label":"row 2","command":"open_item","args":{},"danger":false}]))");
  EXPECT_TRUE(rig.panels->shown_at("dockmenu"));
  EXPECT_TRUE(rig.menu->is_open());

  // Again: the same window, new rows, a new generation.
  size_t m = rig.mark();
  rig.clock.sleep_for(1s);
  show_menu(rig, 1);
  EXPECT_EQ(rig.calls_on("dockmenu", m).front(), "resize dockmenu");
  EXPECT_EQ(rig.shell.window("dockmenu")->rect.height, 44);
  EXPECT_EQ(rig.state.menu_rows().size(), 1u);
}

TEST(DockMenuShow, ChooserOnTwoMonitorsAndAnUnknownPointer) {
  Rig rig;
  rig.monitors.mons.push_back(platform::MonitorSnap{Rect{1920, 0, 3840, 1080}, Rect{1920, 0, 3840, 1080}, 96, false});
  show_menu(rig, 0);
  EXPECT_EQ(rig.shell.window("dockmenu")->rect.height, 181);
  EXPECT_TRUE(rig.state.menu_rows().empty());

  Rig bare;
  bare.control.set_pointer(std::nullopt);
  std::vector<MenuEntry> rows{entry("a")};
  Status s = bare.menu->show(rows);
  EXPECT_FALSE(s.ok());
  // The rows stay stored; nothing is recorded as shown.
  EXPECT_EQ(bare.state.menu_rows().size(), 1u);
  EXPECT_FALSE(bare.panels->shown_at("dockmenu"));
}

TEST(DockMenuShow, RefusedCornersAreSaidOnce) {
  Rig rig;
  rig.look.corners_ok = false;
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(rig.menu->ensure().ok());
  ASSERT_TRUE(rig.menu->ensure().ok());
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[menu] 圆角没设上（DWM 不认这个属性）—— 菜单保持方角"}));
  EXPECT_EQ(rig.shell.created(), (std::vector<std::string>{"dock", "dockmenu"}));
}

TEST(DockMenuBlur, EarlyLossStaysLateLossHidesThenSettlesThePanels) {
  Rig rig;
  // Three panels up: one in front, one pinned, one that just lost the focus.
  for (const char* p : {"search", "vault", "notebook"}) {
    ASSERT_TRUE(rig.panels->present_panel(*panel_layout::panel_spec_for(p)).ok());
    rig.shell.run_posted();
  }
  // present_panel hides the others: show them again directly.
  for (const char* p : {"search", "vault"}) ASSERT_TRUE(rig.shell.show(p).ok());
  ASSERT_TRUE(prefs::update_prefs(rig.dir.path(), [](AppPrefs& p) { p.pinnedPanels = "vault"; }));
  rig.timers.pending.clear();
  rig.control.set_active("search");
  rig.clock.sleep_for(2s);
  show_menu(rig);

  rig.clock.sleep_for(300ms);
  blur(rig);
  EXPECT_TRUE(rig.timers.pending.empty());
  EXPECT_TRUE(rig.shell.window("dockmenu")->visible);

  rig.clock.sleep_for(300ms);  // 600 ms after the show
  blur(rig);
  EXPECT_EQ(fire(rig), (std::vector<std::chrono::milliseconds>{60ms}));
  EXPECT_FALSE(rig.shell.window("dockmenu")->visible);
  EXPECT_FALSE(rig.panels->shown_at("dockmenu"));
  EXPECT_EQ(rig.shell.evals("dockmenu").back(), "window.__onHide && window.__onHide()");
  // Nothing touched the panels yet; 120 ms later the one not in front and not pinned goes.
  EXPECT_TRUE(rig.shell.window("notebook")->visible);
  EXPECT_EQ(fire(rig), (std::vector<std::chrono::milliseconds>{120ms}));
  EXPECT_TRUE(rig.shell.window("search")->visible);
  EXPECT_TRUE(rig.shell.window("vault")->visible);
  EXPECT_FALSE(rig.shell.window("notebook")->visible);
}

TEST(DockMenuBlur, FocusBackWithinTheWaitKeepsItUp) {
  Rig rig;
  show_menu(rig);
  rig.clock.sleep_for(600ms);
  blur(rig);
  rig.control.set_focus("dockmenu", true);
  fire(rig);
  EXPECT_TRUE(rig.shell.window("dockmenu")->visible);
  EXPECT_TRUE(rig.timers.pending.empty());
}

TEST(DockMenuFocus, RaisedWhenTheManagerGivesAShowingMenuTheFocus) {
  Rig rig;
  auto focused = [&rig](const char* label) { rig.menu->on_window_event({label, platform::WindowEventKind::Focused}); };
  focused("dockmenu");  // never shown
  show_menu(rig);
  EXPECT_TRUE(rig.look.raised.empty());
  focused("search");
  focused("dockmenu");
  EXPECT_EQ(rig.look.raised, std::vector<std::string>{"dockmenu"});
  EXPECT_TRUE(rig.timers.pending.empty());  // a focus is no reason to hide
  rig.menu->close_main();
  rig.shell.run_posted();
  ASSERT_FALSE(rig.shell.window("dockmenu")->visible);
  focused("dockmenu");
  EXPECT_EQ(rig.look.raised.size(), 1u);
}

TEST(DockMenuClose, HiddenMenuIgnoredStaleCloseLeavesTheNewerShowing) {
  Rig rig;
  rig.menu->close_main();  // no window yet
  ASSERT_TRUE(rig.menu->ensure().ok());
  size_t m = rig.mark();
  rig.menu->close_main();  // built, never shown
  rig.shell.run_posted();
  EXPECT_TRUE(rig.calls_on("dockmenu", m).empty());

  show_menu(rig);
  rig.menu->close_main();  // for this showing, carried out after the event
  rig.clock.sleep_for(50ms);
  show_menu(rig);          // a right-click opens the next one first
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("dockmenu")->visible);
  EXPECT_TRUE(rig.panels->shown_at("dockmenu"));

  rig.menu->close_main();
  rig.shell.run_posted();
  EXPECT_FALSE(rig.shell.window("dockmenu")->visible);
  EXPECT_TRUE(rig.shell.has_window("dockmenu"));  // hidden, never closed

  // A stale blur follow-up of an earlier showing does nothing either.
  rig.clock.sleep_for(1s);
  show_menu(rig);
  rig.clock.sleep_for(600ms);
  blur(rig);
  rig.clock.sleep_for(10ms);
  show_menu(rig);
  rig.timers.fire();
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("dockmenu")->visible);
}

}  // namespace
}  // namespace tavix::pagewin
