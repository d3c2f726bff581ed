// The guide's passes with fake keys, pointer and clock, and the real
// process tree of /proc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "platform/loop_thread.h"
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
  // The pass that saw it leave set now + 1.2 s; it passed 1.2 s after that
  // pass (the step after it moves the clock on once more).
  EXPECT_EQ(rig.clock.now() - left_at, milliseconds(1200) + milliseconds(20));
}

TEST(SelectGuide, HoverCountsFromTheLeaveNotALongQuietBefore) {
  // Passes come only as the desktop changes: the pointer rested over the
  // stack for 3 s with one pass, then the next pass finds it gone.
  GuideRig rig;
  rig.pointer = Point{1600, 400};
  rig.step(milliseconds(3000));
  rig.pointer = Point{10, 10};
  rig.step(milliseconds(1000));  // the pass that sees it gone
  rig.step(milliseconds(200));
  EXPECT_TRUE(rig.hides.empty());  // 1.0 s after the leave: the rest before it does not count
  rig.step();
  ASSERT_EQ(rig.hides.size(), 1u);
  EXPECT_EQ(rig.hides[0], "超时");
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


// The loop as the program runs it: a thread of its own, the real clock, and
// a fake desktop that says when it changed through a pipe, as the X probe's
// connection does.
struct LoopRig {
  enum class Probe { Tells, CannotTell, AlwaysChanged };
  SelectState s;
  std::mutex mu;
  std::condition_variable cv;
  GuideKeys keys;
  std::optional<Point> pointer = Point{10, 10};  // off the stack
  std::vector<std::string> hides, evals;
  std::vector<milliseconds> limits;  // what each wait_change was given
  std::vector<std::chrono::steady_clock::time_point> passes;
  int idles = 0;
  int changes[2] = {-1, -1};
  std::unique_ptr<Guide> g;
  platform::LoopThread thread;

  explicit LoopRig(Probe probe) {
    EXPECT_EQ(::pipe(changes), 0);
    GuidePorts p;
    p.keys = [this] {
      char buf[64];
      while (::read(changes[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
      }
      std::lock_guard lk(mu);
      passes.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
      return keys;
    };
    p.pointer = [this] {
      std::lock_guard lk(mu);
      return pointer;
    };
    p.foreground_pid = [] { return 0u; };
    p.idle = [this] {
      std::lock_guard lk(mu);
      ++idles;
      cv.notify_all();
    };
    if (probe != Probe::CannotTell) {
      p.wait_change = [this, probe](int wake_fd, milliseconds limit) {
        {
          std::lock_guard lk(mu);
          limits.push_back(limit);
          cv.notify_all();
        }
        if (probe == Probe::AlwaysChanged) return true;
        pollfd fds[2] = {{changes[0], POLLIN, 0}, {wake_fd, POLLIN, 0}};
        (void)::poll(fds, 2, static_cast<int>(limit.count()));
        return true;
      };
    }
    Guide::Hooks h;
    h.hide = [this](const std::string& why) {
      s.visible = false;
      s.guide_on = false;
      s.guide_armed = false;
      s.set_deadline(std::nullopt);
      std::lock_guard lk(mu);
      hides.push_back(why);
      cv.notify_all();
    };
    h.page = [this](PageCall call, std::string payload) {
      std::lock_guard lk(mu);
      evals.push_back(testing::page_script(call, payload).substr(5));
      cv.notify_all();
    };
    g = std::make_unique<Guide>(s, std::move(p), real_clock(), 0xFFFFFFF0u, std::move(h));
    fcntl(changes[0], F_SETFL, O_NONBLOCK);
    s.card_count = 4;
    s.popup_dpi = 96;
    s.target_pid = static_cast<std::uint32_t>(getpid());
    s.set_popup_rect({1500, 300, 1800, 600});
  }
  ~LoopRig() {
    EXPECT_TRUE(thread.stop_and_join(std::chrono::seconds(10)));
    ::close(changes[0]);
    ::close(changes[1]);
  }
  // No sleep of the loop's own ends by itself within a test: what ends one
  // is a change, a wake or a time the pass has due.
  void start(milliseconds longest = std::chrono::hours(1)) {
    ASSERT_TRUE(thread.start("guide-test", [this, longest](const platform::StopToken& t) {
      g->run(t, milliseconds(20), longest);
    }).ok());
  }
  void show(milliseconds life) {
    s.set_deadline(real_clock().now() + life);
    s.visible = true;
    g->wake();
  }
  void desktop_changed() { ASSERT_EQ(::write(changes[1], "x", 1), 1); }
  // Waits (10 s at most) for `done`, under the rig's lock.
  bool until(const std::function<bool()>& done) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), done);
  }
};

TEST(SelectGuideLoop, ShownStackSleepsUntilTheDesktopChanges) {
  LoopRig rig(LoopRig::Probe::Tells);
  rig.start();
  rig.show(std::chrono::hours(10));  // hidden until now: only the wake starts the passes
  ASSERT_TRUE(rig.until([&] { return !rig.limits.empty(); }));
  {
    std::lock_guard lk(rig.mu);
    EXPECT_EQ(rig.passes.size(), 1u);
    EXPECT_EQ(rig.limits[0], std::chrono::hours(1));  // nothing due within the longest sleep
  }
  // Alt comes down: the desktop says so and the next pass starts the guide,
  // which then wants a pass by its arming time.
  {
    std::lock_guard lk(rig.mu);
    rig.keys.alt = true;
  }
  rig.desktop_changed();
  ASSERT_TRUE(rig.until([&] { return std::count(rig.evals.begin(), rig.evals.end(), "window.__guide && window.__guide(true)") == 1; }));
  // Once armed it still looks again every 250 ms (warps send no motion).
  ASSERT_TRUE(rig.until([&] {
    return rig.s.guide_armed.load() && rig.limits.size() >= 3 && rig.limits.back() <= kGuidePointerRecheck;
  }));
  {
    std::lock_guard lk(rig.mu);
    EXPECT_LE(rig.limits[1], kArmAfter);
    EXPECT_GT(rig.limits[1], milliseconds(0));
  }
  {
    std::lock_guard lk(rig.mu);
    rig.keys.alt = false;
  }
  rig.desktop_changed();
  ASSERT_TRUE(rig.until([&] { return std::count(rig.evals.begin(), rig.evals.end(), "window.__guide && window.__guide(false)") == 1; }));
  EXPECT_FALSE(rig.s.guide_on.load());
}

TEST(SelectGuideLoop, ADeadlineComesWithoutAnyChange) {
  LoopRig rig(LoopRig::Probe::Tells);
  rig.start();
  rig.show(milliseconds(150));
  ASSERT_TRUE(rig.until([&] { return !rig.hides.empty(); }));
  std::lock_guard lk(rig.mu);
  EXPECT_EQ(rig.hides, std::vector<std::string>{"超时"});
  ASSERT_FALSE(rig.limits.empty());
  EXPECT_LE(rig.limits[0], milliseconds(150));
}

TEST(SelectGuideLoop, AHideWakesItAndTheStopEndsAnySleep) {
  LoopRig rig(LoopRig::Probe::Tells);
  rig.start();
  rig.show(std::chrono::hours(1));
  ASSERT_TRUE(rig.until([&] { return !rig.limits.empty(); }));
  // Hidden elsewhere (a card's click): the stack's last pass comes at once
  // and lets the desktop go, then the loop sleeps until the next show.
  rig.s.visible = false;
  rig.g->wake();
  ASSERT_TRUE(rig.until([&] { return rig.idles == 1; }));
  rig.show(std::chrono::hours(1));
  ASSERT_TRUE(rig.until([&] { return rig.passes.size() >= 2; }));
  // The stop comes during an hour's sleep; the rig's end joins within 10 s.
}

TEST(SelectGuideLoop, PassesStayAPeriodApart) {
  for (auto probe : {LoopRig::Probe::AlwaysChanged, LoopRig::Probe::CannotTell}) {
    LoopRig rig(probe);
    rig.start();
    rig.show(std::chrono::hours(1));
    ASSERT_TRUE(rig.until([&] { return rig.passes.size() >= 8; }));
    std::lock_guard lk(rig.mu);
    for (std::size_t i = 1; i < rig.passes.size(); ++i)
      EXPECT_GE(rig.passes[i] - rig.passes[i - 1], milliseconds(19)) << "pass " << i;
  }
}

}  // namespace
}  // namespace tavix::selectmenu
