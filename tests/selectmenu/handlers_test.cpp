// The left-button handlers the pointer hook calls, the worker's drag and
// confirm steps and the grab that follows the armed state.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.h"
#include "selectmenu/select_menu.h"
#include "selectmenu/state.h"
#include "support/fake_clock.h"
#include "support/quiet_log.h"
#include "fakes.h"

namespace tavix::selectmenu {
namespace {

using testing::FakeStackWindow;

struct Drained {
  std::vector<SelectMsg> msgs;
};

// Closing the queue first is what lets the loop end: it runs until take() returns nothing, and no
// other thread here could close it later. Drain a queue once, after all the handler calls.
std::vector<SelectMsg> drain(SelectQueue& q) {
  q.close();
  std::vector<SelectMsg> out;
  while (auto m = q.take()) out.push_back(*m);
  return out;
}

// Press and release are called directly on the test thread, so the queue itself is the result. The
// pair 5 px and 80 ms passes while 4 px or 79 ms fails. The (4, 4) row moves about 5.7 px along
// the diagonal and is still a click, so the distance is judged per axis.
TEST(SelectHandlers, PressAndReleaseTable) {
  tavix::testing::QuietLog quiet;
  struct Row {
    const char* name;
    // The defaults describe the smallest drag that passes, so a row that changes one field shows
    // that this field alone decides. The field drag has no default because it is the expected
    // result.
    bool enabled = true;
    bool injected = false;
    bool on_stack = false;  // a stack shown at (0,0)-(300,114) and the press on it
    std::int32_t dx = 5, dy = 0;
    std::uint32_t t0 = 1000, dt = 80;
    bool drag;  // a Drag reaches the worker
  };
  const Row rows[] = {
      {.name = "5 px, 80 ms", .drag = true},
      {.name = "4 px is a click", .dx = 4, .dy = 4, .drag = false},
      {.name = "5 px down", .dx = 0, .dy = -5, .drag = true},
      {.name = "79 ms is too short", .dt = 79, .drag = false},
      {.name = "injected", .injected = true, .drag = false},
      {.name = "on the stack", .on_stack = true, .drag = false},
      {.name = "off", .enabled = false, .drag = false},
      {.name = "across the time wrap", .t0 = 0xFFFFFFF0u, .dt = 100, .drag = true},
  };
  for (const Row& r : rows) {
    SelectState s;
    SelectQueue q;
    LeftGrab grab;
    s.enabled = r.enabled;
    std::int32_t x = 500, y = 500;
    if (r.on_stack) {
      s.visible = true;
      s.set_popup_rect({0, 0, 300, 114});
      // (299, 113) is the last pixel inside a rectangle that ends at (300, 114). The release at x
      // = 304 is already outside it, so the place of the press decides.
      x = 299;
      y = 113;
    }
    // Both handlers return whether the event is swallowed. A drag must still reach the application
    // underneath, so the answer is false even in the rows that queue a Drag.
    EXPECT_FALSE(select_left_button(s, q, grab, x, y, r.t0, r.injected)) << r.name;
    // The sum is 32-bit unsigned: 0xFFFFFFF0 + 100 wraps to 84. The elapsed time comes out as 100
    // ms only if the handler subtracts unsigned as well.
    EXPECT_FALSE(select_left_release(s, q, x + r.dx, y + r.dy, r.t0 + r.dt)) << r.name;
    auto msgs = drain(q);
    ASSERT_EQ(msgs.size(), r.drag ? 1u : 0u) << r.name;
    if (r.drag) {
      EXPECT_EQ(msgs[0].kind, MsgKind::Drag);
      EXPECT_EQ(msgs[0].a, x);
      EXPECT_EQ(msgs[0].c, x + r.dx);
      EXPECT_EQ(msgs[0].d, y + r.dy);
      // The message carries the time of the press, not of the release.
      EXPECT_EQ(msgs[0].time, r.t0);
    }
  }
}

// A stack shown with the guide on and armed on card 2 of 3.
void armed(SelectState& s, std::uint32_t index = 1, std::uint32_t count = 3) {
  s.enabled = true;
  s.visible = true;
  // The tests below press at x = 100 to miss this rectangle and at (1600, 500) to hit it.
  s.set_popup_rect({1500, 400, 1800, 600});
  s.card_count = count;
  // The index counts from zero, so 1 is the second card and an index equal to count is the first
  // one out of range.
  s.guide_index = index;
  s.guide_on = true;
  s.guide_armed = true;
}

// A press that confirms is swallowed, and so is its release if it comes less than 1500 ms later,
// so that the application does not get half a click. In the wrap rows 0xFFFFFF00 + 1400 becomes
// 1144, yet the unsigned difference is still 1400.
TEST(SelectHandlers, ArmedGuideSwallowsTheConfirmingClick) {
  tavix::testing::QuietLog quiet;
  struct Row {
    const char* name;
    std::uint32_t t0, dt;
    bool release_swallowed;
  } rows[] = {
      {"release at once", 5000, 10, true},
      {"release after 1499 ms", 5000, 1499, true},
      {"release after 1500 ms", 5000, 1500, false},
      {"across the u32 wrap", 0xFFFFFF00u, 1400, true},
      {"across the wrap, late", 0xFFFFFF00u, 1600, false},
  };
  for (const auto& r : rows) {
    SelectState s;
    SelectQueue q;
    std::vector<bool> grabs;
    LeftGrab grab([&](bool on) { grabs.push_back(on); });
    armed(s);
    // The grab has to be held before the press, otherwise the recorded calls could not show the
    // press letting it go.
    grab.sync(s);
    EXPECT_TRUE(select_left_button(s, q, grab, 100, 100, r.t0, false)) << r.name;
    // The press clears both flags itself, before any worker runs, so a second click cannot confirm
    // the same card again.
    EXPECT_FALSE(s.guide_on.load());
    EXPECT_FALSE(s.guide_armed.load());
    // The release lies 200 px away on both axes, far enough for a drag, and most rows last long
    // enough too. The confirming press must keep it from counting as one.
    EXPECT_EQ(select_left_release(s, q, 300, 300, r.t0 + r.dt), r.release_swallowed) << r.name;
    auto msgs = drain(q);
    ASSERT_EQ(msgs.size(), 1u) << r.name;  // the Confirm; never a Drag
    EXPECT_EQ(msgs[0].kind, MsgKind::Confirm);
    EXPECT_EQ(msgs[0].a, 1);
    EXPECT_EQ(grabs, (std::vector<bool>{true, false})) << r.name;
  }
}

// Each round starts fully armed and breaks one condition. The press must then pass through and
// queue nothing.
TEST(SelectHandlers, NoConfirmUnlessEveryConditionHolds) {
  tavix::testing::QuietLog quiet;
  for (int which = 0; which < 5; ++which) {
    SelectState s;
    SelectQueue q;
    LeftGrab grab;
    armed(s);
    std::int32_t x = 100;
    if (which == 0) s.guide_armed = false;  // within the first 300 ms
    if (which == 1) s.guide_on = false;
    if (which == 2) s.guide_index = 3;      // beyond the cards
    if (which == 3) x = 1600;                // on the stack: the page's click
    if (which == 4) {
      // Injection is an argument and not part of the state, so this round makes its own call with
      // the guide still fully armed.
      EXPECT_FALSE(select_left_button(s, q, grab, x, 500, 10, true));  // injected
      EXPECT_TRUE(drain(q).empty());
      continue;
    }
    EXPECT_FALSE(select_left_button(s, q, grab, x, 500, 10, false)) << which;
    EXPECT_TRUE(drain(q).empty()) << which;
  }
}

TEST(SelectGrab, HeldExactlyWhileAConfirmCouldSwallow) {
  SelectState s;
  std::vector<bool> calls;
  LeftGrab grab([&](bool on) { calls.push_back(on); });
  armed(s);
  s.guide_armed = false;
  grab.sync(s);
  // Shown with the guide on is not enough. Before arming, sync makes no call at all, not even one
  // with false.
  EXPECT_TRUE(calls.empty());
  s.guide_armed = true;
  grab.sync(s);
  grab.sync(s);  // no change, no call
  // Hiding alone must free the grab, although guide_on and guide_armed are still set.
  s.visible = false;
  grab.sync(s);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

// Runs a real SelectMenu on fakes, with handle() called on the test thread. The lambdas capture
// this, so a Rig must stay where it was built.
struct Rig {
  tavix::testing::FakeClock clock;
  FakeStackWindow window;
  std::vector<std::pair<std::string, std::string>> runs;
  std::vector<std::string> lines;
  std::vector<bool> grabs;
  std::optional<std::string> selected = "mail@example.com";
  TargetFacts target{4242, "gedit"};
  // Declared last and therefore destroyed first, while the clock, the window and the vectors it
  // uses still exist.
  std::unique_ptr<SelectMenu> menu;

  Rig() {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    SelectDeps d;
    d.clock = &clock;
    d.own_pid = 1;
    d.target_at = [this](std::int32_t, std::int32_t) { return target; };
    d.selection.query = [this](std::int32_t, std::int32_t, std::int32_t, std::int32_t) -> std::optional<SelectionFuture> {
      std::promise<std::optional<std::string>> p;
      // The value is set before the future is handed out, so the menu finds the answer ready and
      // no second thread is needed.
      p.set_value(selected);
      return p.get_future();
    };
    d.window = &window;
    d.strip = [] { return std::optional<Rect>(Rect{1844, 0, 1920, 1080}); };
    // The work area ends at x = 1844, exactly where the strip begins.
    d.work = [] { return std::optional<Rect>(Rect{0, 0, 1844, 1080}); };
    d.dpi_at = [](std::int32_t, std::int32_t) { return 96u; };
    d.edge = [] { return DockEdge::Right; };
    d.cards = [](const std::string& text) {
      // The second card's value is a fixed "2", so a test can tell from the recorded run which
      // card was chosen.
      return std::vector<SelectCard>{{"s", "one", "copy", text, ""}, {"s", "two", "copy", "2", ""}};
    };
    d.run = [this](const std::string& k, const std::string& v) -> Status {
      runs.emplace_back(k, v);
      return {};
    };
    d.grab = [this](bool on) { grabs.push_back(on); };
    menu = std::make_unique<SelectMenu>(std::move(d));
    AppPrefs p;
    p.selectMenu = true;
    // Capitals, spaces and an empty entry are deliberate: the list must come out as xterm and
    // firefox-esr.
    p.selectMenuExclude = " Xterm ,, firefox-esr ";
    menu->apply_prefs(p);
  }
  // The sink captures this, so it is removed before the members it writes to are destroyed.
  ~Rig() { set_log_sink(nullptr); }
  bool logged(std::string_view part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

TEST(SelectWorker, DragShowsTheStackWithItsPayload) {
  Rig r;
  r.menu->handle({MsgKind::Drag, 100, 100, 300, 110, 7});
  EXPECT_TRUE(r.menu->state().visible.load());
  auto calls = r.window.take();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "ensure");
  // The numbers fit x = 1844 - 300 - 8 = 1536, left of the strip with a gap of 8, and y = (1080 -
  // 178) / 2 = 451, centred in the work area.
  EXPECT_EQ(calls[1], "place 1536,451 300x178");
  EXPECT_EQ(calls[2], "show");
  // rfind with position 0 tests for a prefix. The script checks that __onShow exists before
  // calling it, so a page without it raises no error.
  EXPECT_EQ(calls[3].rfind("eval window.__onShow && window.__onShow({\"text\":\"mail@example.com\"", 0), 0u);
  EXPECT_EQ(r.clock.sleeps().at(0), std::chrono::milliseconds(25));
  EXPECT_EQ(r.menu->state().card_count.load(), 2u);
  EXPECT_EQ(r.menu->state().target_pid.load(), 4242u);
  auto d = r.menu->state().deadline();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d - r.clock.now(), std::chrono::milliseconds(4000));
  // No line holds the selection's text.
  for (const auto& l : r.lines) EXPECT_EQ(l.find("mail@example"), std::string::npos) << l;
  EXPECT_TRUE(r.logged("「16 字」匹配到 2 个动作（gedit）"));
}

TEST(SelectWorker, DragsThatShowNothing) {
  tavix::testing::QuietLog quiet;
  {
    Rig r;
    // Pid 1 equals own_pid in the Rig, and that is what marks the window as ours.
    r.target = {1, "tavixdock"};  // our own window
    r.menu->handle({MsgKind::Drag, 1, 1, 9, 9});
    EXPECT_FALSE(r.menu->state().visible.load());
  }
  {
    Rig r;
    r.target = {77, "xterm"};
    r.menu->handle({MsgKind::Drag, 1, 1, 9, 9});
    EXPECT_FALSE(r.menu->state().visible.load());
    EXPECT_TRUE(r.logged("xterm 在禁用列表里，跳过"));
  }
  {
    Rig r;
    // U+200B is not white space in Unicode, so a plain trim would leave it and the selection would
    // not count as empty.
    r.selected = "\u200B \n";
    r.menu->handle({MsgKind::Drag, 1, 1, 9, 9});
    EXPECT_TRUE(r.logged("选区是空的（gedit）"));
    EXPECT_FALSE(r.menu->state().visible.load());
  }
  {
    Rig r;
    // No value at all is a different outcome from blank text and has its own log line.
    r.selected.reset();
    r.menu->handle({MsgKind::Drag, 1, 1, 9, 9});
    EXPECT_TRUE(r.logged("UIA 没给出选区（gedit）"));
  }
  {
    Rig r;
    r.window.fail_ensure = true;
    r.menu->handle({MsgKind::Drag, 1, 1, 9, 9});
    EXPECT_TRUE(r.logged("弹窗没建起来：no window"));
    EXPECT_FALSE(r.menu->state().visible.load());
  }
}

// With two cards, index 1 runs the second one and index 2 is the first beyond the end. Both hide
// the stack, but the count of runs stays at 1 after the second Confirm.
TEST(SelectWorker, ConfirmRunsTheCardAndBeyondTheCardsOnlyHides) {
  Rig r;
  r.menu->handle({MsgKind::Drag, 100, 100, 300, 110});
  r.menu->handle({MsgKind::Confirm, 1});
  EXPECT_FALSE(r.menu->state().visible.load());
  EXPECT_TRUE(r.logged("收起（引导确认）"));
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0].second, "2");
  r.menu->handle({MsgKind::Drag, 100, 100, 300, 110});
  r.menu->handle({MsgKind::Confirm, 2});
  EXPECT_FALSE(r.menu->state().visible.load());
  EXPECT_EQ(r.runs.size(), 1u);
}

TEST(SelectWorker, HideAndTheSwitchOff) {
  Rig r;
  r.menu->handle({MsgKind::Drag, 100, 100, 300, 110});
  // Empties the recorded calls, so the next take() shows only what hide() does: first the page is
  // told, then the window is hidden.
  r.window.take();
  r.menu->hide("点了关闭");
  EXPECT_EQ(r.window.take(), (std::vector<std::string>{"eval window.__onHide && window.__onHide()", "hide"}));
  r.lines.clear();
  r.menu->hide("点了关闭");  // hidden already: flags only, no line
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.window.take().empty());
  EXPECT_FALSE(r.menu->state().deadline());
  // The payload shown last stays for select_payload.
  ASSERT_TRUE(r.menu->payload());
  EXPECT_EQ(r.menu->payload()->cards.size(), 2u);
  EXPECT_EQ(quoted_list(r.menu->state().exclude()), "[\"xterm\", \"firefox-esr\"]");
}

}  // namespace
}  // namespace tavix::selectmenu
