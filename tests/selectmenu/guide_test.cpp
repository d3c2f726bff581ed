// The guide's passes with fake keys, pointer and clock, and the real
// process tree of /proc.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "selectmenu/guide.h"
#include "support/fake_clock.h"
#include "fakes.h"

extern char** environ;

namespace tavix::selectmenu {
namespace {

using std::chrono::milliseconds;

struct GuideRig {
  tavix::testing::FakeClock clock;
  SelectState s;
  GuideKeys keys;
  std::optional<Point> pointer = Point{1000, 500};
  std::uint32_t fg = 0;
  std::vector<std::string> hides, evals, lines;
  int grab_syncs = 0;
  int port_calls = 0;  // keys, pointer and foreground asked
  int idles = 0;
  std::unique_ptr<Guide> g;

  explicit GuideRig(std::uint32_t dpi = 96, std::uint32_t cards = 4) {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    GuidePorts p;
    p.keys = [this] {
      ++port_calls;
      return keys;
    };
    p.pointer = [this] {
      ++port_calls;
      return pointer;
    };
    p.foreground_pid = [this] {
      ++port_calls;
      return fg;
    };
    p.idle = [this] { ++idles; };
    p.foreground_info = [] { return std::string("stranger"); };
    Guide::Hooks h;
    h.hide = [this](const std::string& why) {
      hides.push_back(why);
      s.visible = false;
      s.guide_on = false;
      s.guide_armed = false;
      s.set_deadline(std::nullopt);
    };
    h.page = [this](PageCall call, std::string payload) {
      evals.push_back(testing::page_script(call, payload).substr(5));
    };
    h.grab_sync = [this] { ++grab_syncs; };
    g = std::make_unique<Guide>(s, std::move(p), clock, 0xFFFFFFF0u, std::move(h));
    s.visible = true;
    s.card_count = cards;
    s.popup_dpi = dpi;
    s.target_pid = static_cast<std::uint32_t>(getpid());
    s.set_popup_rect({1500, 300, 1800, 600});
    s.set_deadline(clock.now() + milliseconds(4000));
  }
  ~GuideRig() { set_log_sink(nullptr); }
  void step(milliseconds dt = milliseconds(20)) {
    g->pass();
    clock.sleep_for(dt);
  }
};

TEST(SelectGuide, PointerTravelMovesTheHighlight) {
  struct Row {
    std::uint32_t dpi;
    int dy;
    std::uint32_t index;
  } rows[] = {{96, 47, 0}, {96, 48, 1}, {96, 96, 2}, {96, -48, 0}, {144, 71, 0}, {144, 72, 1}, {96, 500, 3}};
  for (const auto& r : rows) {
    GuideRig rig(r.dpi);
    rig.keys.alt = true;
    rig.step();
    EXPECT_TRUE(rig.s.guide_on.load());
    rig.pointer = Point{1000, 500 + r.dy};
    rig.step();
    EXPECT_EQ(rig.s.guide_index.load(), r.index) << r.dpi << " " << r.dy;
  }
}

TEST(SelectGuide, ClampsAtTheLastCardAndReversesAfterOneStep) {
  GuideRig rig;
  rig.keys.alt = true;
  rig.step();
  rig.pointer = Point{1000, 500 + 48 * 10};
  rig.step();
  EXPECT_EQ(rig.s.guide_index.load(), 3u);
  rig.pointer = Point{1000, 500 + 48 * 9};
  rig.step();
  EXPECT_EQ(rig.s.guide_index.load(), 2u);
  EXPECT_EQ(rig.evals.back(), "window.__index && window.__index(2)");
}

TEST(SelectGuide, ArmsAfter300msOrOnAMove) {
  GuideRig rig;
  rig.keys.alt = true;
  rig.step(milliseconds(280));
  EXPECT_FALSE(rig.s.guide_armed.load());
  rig.step(milliseconds(20));  // 280 ms in
  EXPECT_FALSE(rig.s.guide_armed.load());
  rig.step();  // 300 ms
  EXPECT_TRUE(rig.s.guide_armed.load());
  EXPECT_EQ(rig.evals.front(), "window.__guide && window.__guide(true)");

  GuideRig moved;
  moved.keys.alt = true;
  moved.step();
  moved.pointer = Point{1000, 548};
  moved.step();
  EXPECT_TRUE(moved.s.guide_armed.load());
}

TEST(SelectGuide, AltReleasedEndsTheGuideWithAFreshDeadline) {
  GuideRig rig;
  rig.keys.alt = true;
  rig.step(milliseconds(3000));
  rig.keys.alt = false;
  rig.pointer = Point{10, 10};
  rig.step();
  EXPECT_FALSE(rig.s.guide_on.load());
  EXPECT_EQ(rig.evals.back(), "window.__guide && window.__guide(false)");
  auto d = rig.s.deadline();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d - rig.clock.now(), milliseconds(4000) - milliseconds(20));
  EXPECT_TRUE(rig.hides.empty());
}

TEST(SelectGuide, HeldEightSecondsTimesOut) {
  GuideRig rig;
  rig.keys.alt = true;
  for (int i = 0; i < 400; ++i) rig.step();  // passes to 7.98 s; the deadline does not count while guiding
  EXPECT_TRUE(rig.hides.empty());
  rig.step();
  ASSERT_EQ(rig.hides.size(), 1u);
  EXPECT_EQ(rig.hides[0], "引导超时");
}

TEST(SelectGuide, HoverKeepsTheStackThenItGoes) {
  GuideRig rig;
  rig.pointer = Point{1600, 400};  // over the stack
  for (int i = 0; i < 300; ++i) rig.step();  // 6 s, past the 4 s deadline
  EXPECT_TRUE(rig.hides.empty());
  rig.pointer = Point{10, 10};
  auto left_at = rig.clock.now();
  while (rig.hides.empty() && rig.clock.now() - left_at < milliseconds(5000)) rig.step();
  ASSERT_EQ(rig.hides.size(), 1u);
  EXPECT_EQ(rig.hides[0], "超时");
  // The last pass inside set now + 1.2 s; it passed 1.2 s after that pass.
  EXPECT_EQ(rig.clock.now() - left_at, milliseconds(1200) - milliseconds(20) + milliseconds(20));
}

TEST(SelectGuide, EscHeldWhenShownClosesAtOnce) {
  GuideRig rig;
  rig.s.visible = false;
  rig.keys.esc = true;
  rig.step();  // hidden: nothing
  EXPECT_TRUE(rig.hides.empty());
  rig.s.visible = true;
  rig.step();
  ASSERT_EQ(rig.hides.size(), 1u);
  EXPECT_EQ(rig.hides[0], "Esc");
}

pid_t spawn_sleep() {
  pid_t pid = 0;
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

TEST(SelectGuide, ForegroundOfTheTargetsTreeIsRelated) {
  pid_t child = spawn_sleep();
  ASSERT_GT(child, 0);
  ASSERT_EQ(proc_parent(static_cast<std::uint32_t>(child)), static_cast<std::uint32_t>(getpid()));
  GuideRig rig;
  rig.fg = static_cast<std::uint32_t>(child);  // a dialog of the target's child process
  for (int i = 0; i < 30; ++i) rig.step();
  EXPECT_TRUE(rig.hides.empty());
  rig.fg = 0;  // no foreground
  rig.step();
  rig.fg = 0xFFFFFFF0u;  // the dock itself
  rig.step();
  EXPECT_TRUE(rig.hides.empty());
  // A stranger (our parent is no descendant of us) for 250 ms.
  rig.fg = static_cast<std::uint32_t>(getppid());
  for (int i = 0; i < 12; ++i) rig.step();  // 0..220 ms
  EXPECT_TRUE(rig.hides.empty());
  rig.step();  // 240 ms
  EXPECT_TRUE(rig.hides.empty());
  rig.step();  // 260 ms
  ASSERT_EQ(rig.hides.size(), 1u);
  EXPECT_EQ(rig.hides[0], "前台换了（stranger）");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(SelectGuide, ParentsFromProc) {
  EXPECT_EQ(proc_parent(static_cast<std::uint32_t>(getpid())), static_cast<std::uint32_t>(getppid()));
  EXPECT_FALSE(proc_parent(0xFFFFFFF0u));
}

TEST(SelectGuide, HiddenStackOnlySleeps) {
  GuideRig rig;
  rig.s.visible = false;
  rig.keys.alt = true;
  for (int i = 0; i < 10; ++i) rig.step();
  EXPECT_FALSE(rig.s.guide_on.load());
  EXPECT_TRUE(rig.evals.empty());
  EXPECT_EQ(rig.port_calls, 0);
  EXPECT_EQ(rig.idles, 0);  // never shown: nothing to let go
}

TEST(SelectGuide, ProbeLetGoOnceAStackGoes) {
  GuideRig rig;
  for (int round = 1; round <= 2; ++round) {
    rig.s.visible = true;
    rig.step();
    EXPECT_GT(rig.port_calls, 0);
    rig.s.visible = false;
    rig.port_calls = 0;
    for (int i = 0; i < 5; ++i) rig.step();
    EXPECT_EQ(rig.idles, round);
    EXPECT_EQ(rig.port_calls, 0);
  }
  // A stack hidden by the pass itself (Esc) is let go in the next pass.
  rig.s.visible = true;
  rig.keys.esc = true;
  rig.step();
  ASSERT_EQ(rig.hides.back(), "Esc");
  rig.step();
  EXPECT_EQ(rig.idles, 3);
}

}  // namespace
}  // namespace tavix::selectmenu
