#include "fullscreen/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavix::fullscreen {
namespace {

const Rect kMon{0, 0, 1920, 1080};

TEST(FullscreenWindow, WhatCounts) {
  struct Row {
    const char* what;
    TopWindow w;
    bool counts;
  };
  const Row rows[] = {
      {"covers the monitor", {1, Rect{0, 0, 1920, 1080}}, true},
      {"3 px short on every side", {1, Rect{3, 3, 1917, 1077}}, true},
      {"5 px short on the left", {1, Rect{5, 0, 1920, 1080}}, false},
      {"maximised below the band", {1, Rect{0, 0, 1844, 1080}}, false},
      {"hidden", {1, Rect{0, 0, 1920, 1080}, false}, false},
      {"minimised", {1, Rect{0, 0, 1920, 1080}, true, true}, false},
      {"the desktop", {1, Rect{0, 0, 1920, 1080}, true, false, true}, false},
      {"cloaked", {1, Rect{0, 0, 1920, 1080}, true, false, false, true}, false},
      {"no rectangle", {1, std::nullopt}, false},
      {"own panel at full size", {7, Rect{0, 0, 1920, 1080}}, false},
      {"full-screen state a little short", {1, Rect{0, 0, 1900, 1060}, true, false, false, false, true}, true},
      {"full-screen state on another monitor", {1, Rect{1920, 0, 3840, 1080}, true, false, false, false, true}, false},
      {"covers the next monitor", {1, Rect{1920, 0, 3840, 1080}}, false},
      // Maximised windows fill the work area; one that reaches the monitor's
      // edges (the band was given up for a moment) is still not full screen.
      {"maximised over the whole monitor", {1, Rect{0, 0, 1920, 1080}, true, false, false, false, false, true}, false},
      {"maximised and in full-screen state", {1, Rect{0, 0, 1920, 1080}, true, false, false, false, true, true}, true},
  };
  for (const Row& r : rows) EXPECT_EQ(is_fullscreen_window(r.w, kMon, {7}), r.counts) << r.what;
  EXPECT_TRUE(is_shell_class("Progman"));
  EXPECT_TRUE(is_shell_class("WorkerW"));
  EXPECT_TRUE(is_shell_class("Shell_TrayWnd"));
  EXPECT_FALSE(is_shell_class("progman"));
}

TEST(FullscreenHysteresis, TwoTicksInARow) {
  Hysteresis h;
  using A = Hysteresis::Act;
  EXPECT_EQ(h.observe(true), A::None);
  EXPECT_EQ(h.observe(false), A::None);  // one flickering tick resets
  EXPECT_EQ(h.observe(true), A::None);
  EXPECT_EQ(h.observe(true), A::Hide);
  h.acted(true);
  EXPECT_TRUE(h.hidden());
  EXPECT_EQ(h.observe(true), A::None);
  EXPECT_EQ(h.observe(false), A::None);
  EXPECT_EQ(h.observe(false), A::Show);
}

// The watch's own thread, paced by the test: each wait the thread makes
// blocks until the test grants a tick (the fake clock then advances by the
// time-out) or a wake arrives (the clock stays). step(n) grants n ticks and
// returns once the thread has run them and parks again, so the test reads
// the outcome between ticks while every tick runs on the watch thread.
class SteppedWaiter final : public Waiter {
 public:
  void wait(std::chrono::milliseconds t) override {
    std::unique_lock l(mu_);
    parked_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return woken_ || granted_ > 0; });
    parked_ = false;
    if (woken_) {
      woken_ = false;
    } else {
      --granted_;
      now_ += t;
    }
  }
  void wake() override {
    std::lock_guard g(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  void step(int n) {
    std::unique_lock l(mu_);
    granted_ += n;
    cv_.notify_all();
    cv_.wait(l, [this] { return granted_ == 0 && !woken_ && parked_; });
  }
  std::chrono::milliseconds now() {
    std::lock_guard g(mu_);
    return now_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::milliseconds now_{0};
  int granted_ = 0;
  bool woken_ = false;
  bool parked_ = false;
};

struct WatchRig {
  SteppedWaiter waiter;
  bool placed = true;
  bool full = false;
  bool dock = true;
  int fail_actions = 0;
  std::vector<std::pair<std::chrono::milliseconds, bool>> actions;  // when, hide
  std::unique_ptr<FullscreenWatch> watch;  // last: its thread stops first

  WatchRig() {
    WatchDeps d;
    d.waiter = &waiter;
    d.placed = [this] { return placed; };
    d.scene = [this] {
      Scene s;
      s.monitor = kMon;
      if (full) s.windows.push_back(TopWindow{1, kMon});
      s.windows.push_back(TopWindow{2, Rect{0, 0, 800, 600}});
      return std::optional<Scene>(s);
    };
    d.has_dock = [this] { return dock; };
    d.set_dock_hidden = [this](bool hide) -> Status {
      if (fail_actions > 0) {
        --fail_actions;
        return err("no window");
      }
      actions.emplace_back(waiter.now(), hide);
      return {};
    };
    watch = std::make_unique<FullscreenWatch>(std::move(d));
    watch->start();
    waiter.step(0);  // the thread is up and waiting for its first tick
  }
  void run_ticks(int n) { waiter.step(n); }
};

TEST(FullscreenWatchLoop, HidesAfterTwoObservationsAndShowsAgain) {
  WatchRig r;
  r.run_ticks(3);
  EXPECT_TRUE(r.actions.empty());
  r.full = true;
  r.run_ticks(2);
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(r.actions[0], (std::pair{std::chrono::milliseconds(2000), true}));  // 0.8 s after it went full screen
  r.full = false;
  r.run_ticks(2);
  ASSERT_EQ(r.actions.size(), 2u);
  EXPECT_FALSE(r.actions[1].second);
}

TEST(FullscreenWatchLoop, OneTickFlickerChangesNothing) {
  WatchRig r;
  for (int i = 0; i < 5; ++i) {
    r.full = i % 2 == 0;
    r.run_ticks(1);
  }
  EXPECT_TRUE(r.actions.empty());
}

TEST(FullscreenWatchLoop, OffUnplacedOrFailingActions) {
  WatchRig r;
  r.full = true;
  r.watch->set_enabled(false);
  r.run_ticks(4);
  EXPECT_TRUE(r.actions.empty());
  r.watch->set_enabled(true);
  r.run_ticks(2);
  ASSERT_EQ(r.actions.size(), 1u);
  // Switched off while hidden: shown again with the window still there.
  r.watch->set_enabled(false);
  r.run_ticks(2);
  ASSERT_EQ(r.actions.size(), 2u);
  EXPECT_FALSE(r.actions[1].second);

  // A failed hide is tried again at every tick; a missing dock keeps the count.
  WatchRig f;
  f.full = true;
  f.fail_actions = 2;
  f.run_ticks(4);
  ASSERT_EQ(f.actions.size(), 1u);
  EXPECT_EQ(f.actions[0].first, std::chrono::milliseconds(1600));
  WatchRig g;
  g.full = true;
  g.dock = false;
  g.run_ticks(3);
  g.dock = true;
  g.run_ticks(1);
  EXPECT_EQ(g.actions.size(), 1u);
  // Unplaced: nothing counts.
  WatchRig u;
  u.full = true;
  u.placed = false;
  u.run_ticks(4);
  EXPECT_TRUE(u.actions.empty());
}

TEST(FullscreenWatchLoop, WakeShortensTheWait) {
  WatchRig r;
  r.full = true;
  r.watch->wake();
  r.run_ticks(1);
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(r.actions[0].first, std::chrono::milliseconds(400));
}

TEST(FullscreenWatchLoop, RealParkWaiterKeepsAnEarlyWake) {
  ParkWaiter w;
  w.wake();
  auto t0 = std::chrono::steady_clock::now();
  w.wait(std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tavix::fullscreen
