// The hook procedure as one table: each case plays a sequence of button
// events through ctx_hook_button (what the hook thread calls) and checks,
// step by step, whether the press was swallowed and what was posted.
#include "ctxmenu/hook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fake_pointer_hook.h"

namespace tavix::ctxmenu {
namespace {

// Owner of the fake window under the pointer. It is a real running process, so its program name
// can be looked up, and a case can exclude that same name.
const std::uint32_t kSelf = static_cast<std::uint32_t>(::getpid());

// The last line takes what is left to be a Repeat; std::get throws on another alternative, so a
// new message type makes the test fail instead of passing under a wrong name.
std::string summary(const CtxMsg& m) {
  if (auto* p = std::get_if<msg::Press>(&m)) return p->swallowed ? "Press+" : "Press-";
  if (auto* c = std::get_if<msg::Close>(&m)) return "Close:" + c->reason;
  if (std::holds_alternative<msg::Hold>(m)) return "Hold";
  if (std::holds_alternative<msg::Release>(m)) return "Release";
  return "Repeat:" + std::get<msg::Repeat>(m).reason;
}

// The default point (200,200) lies in the probe window but below the menu, whose bottom edge is at
// 144, so a step that needs a point in the menu or off the window must give its own.
struct Step {
  char what;  // 'P' middle press, 'R' middle release, 'L' left press, 'r' right press
  std::uint32_t t;
  bool injected = false;
  std::int32_t x = 200, y = 200;
  bool swallowed = false;
  std::string posted;  // the messages' summaries, joined by " "
};

// The shared state lives for one case: its steps build on each other, while the next case starts
// afresh. With hold 500 an accepted press goes on to the program and posts Hold; with hold 0 it is
// swallowed and posts Press+.
struct Case {
  const char* name;
  bool enabled = true;
  std::uint32_t hold = 500;
  bool shown = false;
  bool exclude_self = false;
  bool shutdown = false;
  std::vector<Step> steps;
  std::uint32_t up_count = 0xFFFFFFFF;  // checked when set
};

// Menu on screen at (100,100)-(360,144), right and bottom exclusive.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  CtxShared s;
  s.enabled = c.enabled;
  // Needed for the middle button to count at all, since the preference alone does not turn it on.
  s.grab_held = true;
  s.hold_ms = c.hold;
  s.menu_shown = c.shown;
  s.menu_left = 100, s.menu_top = 100, s.menu_right = 360, s.menu_bottom = 144;
  s.shutdown = c.shutdown;
  // The first accepted press is never a bounce of an earlier one.
  s.accepted_at = c.steps.empty() ? 0 : c.steps.front().t - 100000;
  // The subtraction wraps in 32 bits: a first step at 1000 stores 4294868296, and 1000 minus that
  // is 100000 ms again. The last press gets the same age, well past the 60, 500 and 3000 ms limits
  // the table probes, so the first step is not a repeat either.
  s.last_down_at = s.accepted_at.load();
  if (c.exclude_self) s.set_exclude({platform::process_exe_name(kSelf).value_or("?")});
  std::vector<CtxMsg> out;
  // Both callbacks that would ask the select menu are left empty, so left presses go straight to
  // the outside-click rule. The state and the message list are held by pointer and reference and
  // must outlive the calls.
  HookDeps d{&s, [&](CtxMsg m) { out.push_back(std::move(m)); }, kSelf, {}, {}};
  platform::FakeWindowTree tree;
  // The window ends at 1000 in both directions, which is why a press at (1500,1500) finds no
  // target.
  tree.add(7, {platform::FakeWindowTree::kRoot, 0, 0, 1000, 1000, true, {}, "Probe", kSelf, {}});
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& st = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    platform::ButtonEvent ev;
    ev.button = st.what == 'L' ? 1 : st.what == 'r' ? 3 : 2;
    // Only 'R' is a release; the left and right buttons appear in the table as presses alone.
    ev.press = st.what != 'R';
    ev.x = st.x, ev.y = st.y, ev.time = st.t, ev.injected = st.injected;
    ev.grabbed = ev.press && ev.button == 2;
    // Cleared before each call so that a step is compared with its own messages and not with those
    // of earlier steps.
    out.clear();
    bool swallowed = ctx_hook_button(d, ev, tree);
    std::string got;
    for (const auto& m : out) got += (got.empty() ? "" : " ") + summary(m);
    EXPECT_EQ(swallowed, st.swallowed);
    EXPECT_EQ(got, st.posted);
  }
  if (c.up_count != 0xFFFFFFFF) {
    EXPECT_EQ(s.up_count.load(), c.up_count);
  }
}

TEST(CtxHook, Table) {
  // Expected where the first press was passed on under a hold: the program already has it, so the
  // repeat is swallowed. After a hold of 0 the first press was swallowed and no menu is shown, so
  // there the repeat is let through with another text.
  const std::string kGot = "Repeat:那个程序已经收到过这一次了，重复的不给它";
  // Limits are tested in pairs, one millisecond apart, to fix which side the exact value falls on.
  // In the wrap case the release at 0x10 comes 32 ms after the press at 0xFFFFFFF0, and the press
  // at 0x20 comes 48 ms after it, under 60, so it is dropped as a bounce.
  const std::vector<Case> cases = {
      {"a press 59 ms after an accepted one is a bounce", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'R', 1020, false, 200, 200, false, "Release"},
        {'P', 1059, false, 200, 200, false, ""}}},
      {"at 60 ms it is accepted", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'R', 1020, false, 200, 200, false, "Release"},
        {'P', 1060, false, 200, 200, false, "Hold"}}},
      {"no release between: 2999 ms is a repeat", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'P', 3999, false, 200, 200, true, kGot}}},
      {"no release between: 3000 ms is a new press", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'P', 4000, false, 200, 200, false, "Hold"}}},
      {"injected 499 ms after an accepted press, even after a release, is a repeat", true, 0, false, false, false,
       {{'P', 1000, false, 200, 200, true, "Press+"}, {'R', 1100, false, 200, 200, false, "Release"},
        {'P', 1499, true, 200, 200, false, "Repeat:没有菜单，放行"}}},
      {"injected at 500 ms is a new press", true, 0, false, false, false,
       {{'P', 1000, false, 200, 200, true, "Press+"}, {'R', 1100, false, 200, 200, false, "Release"},
        {'P', 1500, true, 200, 200, true, "Press+"}}},
      {"a press while shown closes and is swallowed; its repeat keeps the menu", true, 500, true, false, false,
       {{'P', 1000, false, 200, 200, true, "Close:中键再按"},
        {'P', 1100, false, 200, 200, true, "Repeat:菜单留着"},
        {'R', 1200, false, 200, 200, false, ""}}},
      {"hold 0 swallows and opens", true, 0, false, false, false, {{'P', 1000, false, 200, 200, true, "Press+"}}},
      {"excluded: passed on and reported", true, 0, false, true, false,
       {{'P', 1000, false, 200, 200, false, "Press-"}}},
      {"no hit: passed on, nothing posted", true, 0, false, false, false,
       {{'P', 1000, false, 1500, 1500, false, ""}}},
      {"outside rule: the right and bottom edges are outside, inside is not", true, 500, true, false, false,
       {{'L', 1000, false, 360, 120, false, "Close:点到菜单外面"},
        {'L', 1100, false, 359, 143, false, ""},
        {'r', 1200, false, 200, 144, false, "Close:点到菜单外面"},
        {'L', 1300, false, 99, 120, false, "Close:点到菜单外面"}}},
      {"a release 1999 ms after the accepted press is reported", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'R', 2999, false, 200, 200, false, "Release"}}},
      {"at 2000 ms it is not", true, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, "Hold"}, {'R', 3000, false, 200, 200, false, ""}}},
      {"the 32-bit clock wraps between press and release", true, 500, false, false, false,
       {{'P', 0xFFFFFFF0u, false, 200, 200, false, "Hold"}, {'R', 0x10, false, 200, 200, false, "Release"},
        {'P', 0x20, false, 200, 200, false, ""}}},
      {"ctxMenu off: releases still counted, presses passed on", false, 500, false, false, false,
       {{'P', 1000, false, 200, 200, false, ""}, {'R', 1100, false, 200, 200, false, ""},
        {'R', 1200, false, 200, 200, false, ""}},
       2},
      {"shutdown: everything passed on untouched", true, 0, true, false, true,
       {{'P', 1000, false, 200, 200, false, ""}, {'R', 1100, false, 200, 200, false, ""},
        {'L', 1200, false, 10, 10, false, ""}},
       0},
  };
  for (const auto& c : cases) run(c);
}

// Calls the press step directly with its own lookup, so no window tree is needed. The hold time
// stays at its default, which has to be above 0 for a Hold to be posted.
TEST(CtxHook, AHoldCarriesTheReleaseCountAtThePress) {
  CtxShared s;
  s.enabled = true;
  s.grab_held = true;
  s.up_count = 41;
  std::vector<CtxMsg> out;
  HookDeps d{&s, [&](CtxMsg m) { out.push_back(std::move(m)); }, kSelf, {}, {}};
  HookEvent e{5, 6, 0, 100000, 0};
  ASSERT_FALSE(ctx_middle_press(d, e, [] { return CtxHit{"thunar", "Thunar", 9, 10, 1}; }));
  ASSERT_EQ(out.size(), 1u);
  auto& h = std::get<msg::Hold>(out[0]);
  // The count is copied into the message at the press, so a reader of the message can tell
  // releases that came later from those before it.
  EXPECT_EQ(h.up_count, 41u);
  EXPECT_EQ(h.hit.exe, "thunar");
  // The press was not swallowed, so the state must record that the target program has received it.
  EXPECT_TRUE(s.target_has_press.load());
}

// A grab can be refused while the preference is on; the press must then reach the program as if
// there were no menu, and nothing may be posted.
TEST(CtxHook, WithoutTheGrabTheMiddleButtonIsOff) {
  CtxShared s;
  s.enabled = true;  // but the grab was refused
  std::vector<CtxMsg> out;
  HookDeps d{&s, [&](CtxMsg m) { out.push_back(std::move(m)); }, kSelf, {}, {}};
  platform::FakeWindowTree tree;
  platform::ButtonEvent ev{2, true, 1, 1, 1000, false, true};
  EXPECT_FALSE(ctx_hook_button(d, ev, tree));
  EXPECT_TRUE(out.empty());
}

TEST(CtxHook, TheSelectMenuIsAskedFirstForLeftPresses) {
  CtxShared s;
  s.menu_shown = true;
  // The menu ends at 10, so the press at (50,50) would count as an outside click and post a Close
  // if the select menu had not taken it first.
  s.menu_right = 10, s.menu_bottom = 10;
  std::vector<CtxMsg> out;
  HookDeps d{&s, [&](CtxMsg m) { out.push_back(std::move(m)); }, kSelf,
             [](std::int32_t, std::int32_t, std::uint32_t, bool) { return true; },
             [](std::int32_t, std::int32_t, std::uint32_t) { return false; }};
  platform::FakeWindowTree tree;
  EXPECT_TRUE(ctx_hook_button(d, {1, true, 50, 50, 1000, false, true}, tree));
  EXPECT_TRUE(out.empty()) << "a press the select menu swallowed is not an outside click";
}

TEST(CtxHook, EventForm) {
  // The fields are given as x, y, info, time and flags. The injected mark and the info value are
  // left out here, where both are zero.
  EXPECT_EQ(fmt_hook_event({12, -3, 0, 4000, 0}), "t=4000 flags=0x0 @(12,-3)");
  EXPECT_EQ(fmt_hook_event({1, 2, 0xab, 7, 1}), "t=7 flags=0x1 注入 info=0xab @(1,2)");
}

// True means the menu takes the target. A listed name must match in full, so "chrome" does not
// cover "chromium", and a target with no program name is not excluded.
TEST(CtxHook, ExclusionMatchesWholeNamesAndNeverWaits) {
  CtxShared s;
  s.set_exclude({"chrome"});
  EXPECT_FALSE(s.decide_target({"chrome", "", 1, 1, 1}));
  EXPECT_TRUE(s.decide_target({"chromium", "", 1, 1, 1}));
  EXPECT_TRUE(s.decide_target({"", "", 1, 1, 1}));
}

// The answer a press gets before the window lookup: only when the lookup
// cannot change it (a hold threshold hands every accepted press on), and
// then the same answer the procedure returns.
TEST(CtxHook, TheAnswerComesBeforeTheLookupOnlyWhenTheLookupCannotChangeIt) {
  struct Row {
    const char* name;
    std::uint32_t hold;
    bool shown;
    std::optional<CtxHit> hit;
    bool excluded;
    bool early;       // answered before the lookup
    bool looked_up;   // the lookup ran
    bool swallowed;   // the procedure's answer
    std::string posted;
  };
  // Its program name is the one the excluded rows put on the list, so the same hit serves both
  // kinds of row.
  const CtxHit probe{"probe", "Probe", 7, 7, 1};
  const std::vector<Row> rows = {
      {"hold 500, a hit", 500, false, probe, false, true, true, false, "Hold"},
      {"hold 500, excluded", 500, false, probe, true, true, true, false, "Press-"},
      {"hold 500, no hit", 500, false, std::nullopt, false, true, true, false, ""},
      {"hold 0, a hit", 0, false, probe, false, false, true, true, "Press+"},
      {"hold 0, excluded", 0, false, probe, true, false, true, false, "Press-"},
      {"hold 0, no hit", 0, false, std::nullopt, false, false, true, false, ""},
      {"hold 500, the menu shown: closed without a lookup", 500, true, probe, false, false, false, true,
       "Close:中键再按"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CtxShared s;
    s.enabled = true;
    s.grab_held = true;
    s.hold_ms = r.hold;
    s.menu_shown = r.shown;
    if (r.excluded) s.set_exclude({"probe"});
    std::vector<CtxMsg> out;
    HookDeps d{&s, [&](CtxMsg m) { out.push_back(std::move(m)); }, kSelf, {}, {}};
    // Both callbacks append here, so the comparison checks which ran and in what order, not just
    // that they ran.
    std::vector<std::string> order;
    // Stays empty when no early answer was given, which keeps "not answered yet" apart from an
    // early answer of false.
    std::optional<bool> early;
    bool swallowed = ctx_middle_press(
        d, HookEvent{5, 6, 0, 100000, 0},
        [&] {
          order.push_back("lookup");
          return r.hit;
        },
        [&](bool take) {
          order.push_back("answer");
          early = take;
        });
    // An early answer must stand before the lookup. When the press closes a shown menu neither
    // callback runs, and the wanted list stays empty.
    std::vector<std::string> want;
    if (r.early) want.push_back("answer");
    if (r.looked_up) want.push_back("lookup");
    EXPECT_EQ(order, want);
    if (early) {
      EXPECT_EQ(*early, swallowed) << "the early answer is the procedure's own";
    }
    EXPECT_EQ(swallowed, r.swallowed);
    std::string got;
    for (const auto& m : out) got += (got.empty() ? "" : " ") + summary(m);
    EXPECT_EQ(got, r.posted);
  }
}

}  // namespace
}  // namespace tavix::ctxmenu
