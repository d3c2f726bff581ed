// The full-screen watch: while "hideOnFullscreen" is on, a thread named
// "dock-fullscreen" looks at the dock's monitor every 400 ms (or at once
// when woken) and hides the dock while another window covers that monitor,
// showing it again when none does. A change must be seen at two ticks in a
// row before the dock is hidden or shown, so a window that is full screen
// for one tick (a flicker during a mode change) changes nothing. The
// program's own panels never count. Hiding the dock leaves its band reserved.
//
// Threads: the watch thread does all observing and acting through its
// deps; the deps forward window work to the main thread. set_enabled() and
// wake() are safe from any thread. A wake that arrives while the thread is
// busy is kept: its next wait returns at once. The thread runs until the
// object is destroyed, which stops and joins it (a tick in progress may
// first wait out its main-thread answer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/loop_thread.h"
#include "platform/window_stack.h"
#include "records/dock.h"

namespace tavix::fullscreen {

// One top-level window as the desktop reports it (physical pixels).
using platform::TopWindow;

// What one observation looks at: the dock monitor's rectangle (none when
// there is no monitor), the windows from the top of the stacking order
// down, and the program's own panels (which never count).
struct Scene {
  std::optional<Rect> monitor;
  std::vector<TopWindow> windows;
  std::vector<std::uint64_t> own_panels;
};

// Covers the monitor within 4 pixels on every side.
bool covers_monitor(const Rect& win, const Rect& mon);
// The desktop's own windows by class name (exact, case-sensitive).
bool is_shell_class(std::string_view cls);
// Whether one window counts as full screen on the monitor.
bool is_fullscreen_window(const TopWindow& w, const Rect& mon, const std::vector<std::uint64_t>& own_panels);
// Whether any window of the scene counts (the first one that does ends the look).
bool scene_is_fullscreen(const Scene& s);

// The two-ticks rule: feed it each observation, act on what it says, report
// the outcome.
class Hysteresis {
 public:
  enum class Act { None, Hide, Show };
  Act observe(bool full);
  void acted(bool full) { hidden_ = full; counter_ = 0; }
  bool hidden() const { return hidden_; }
  int counter() const { return counter_; }

 private:
  bool hidden_ = false;  // the dock is taken as shown at start
  int counter_ = 0;
};

// Waiting between ticks: park with a time-out, unpark from any thread.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  virtual void wake() = 0;
};

class ParkWaiter final : public Waiter {
 public:
  void wait(std::chrono::milliseconds timeout) override;
  void wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool token_ = false;
};

struct WatchDeps {
  std::function<bool()> placed;                     // the bar is placed
  std::function<std::optional<Scene>()> scene;      // none: the look failed (nothing counts)
  std::function<bool()> has_dock;                   // the dock window exists
  std::function<Status(bool hide)> set_dock_hidden; // hide or show through the shell
  Waiter* waiter = nullptr;                         // nullptr: a ParkWaiter of its own
};

inline constexpr std::chrono::milliseconds kTick{400};

class FullscreenWatch {
 public:
  explicit FullscreenWatch(WatchDeps deps);
  ~FullscreenWatch();
  FullscreenWatch(const FullscreenWatch&) = delete;
  FullscreenWatch& operator=(const FullscreenWatch&) = delete;

  void set_enabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }

  // Starts the thread; "[fullscreen] watchdog not started: …" when refused.
  void start();
  void wake();


 private:
  // One observation (step 3 of a tick).
  bool observe();
  // One tick after the wait: observe, count, act.
  void tick();

  WatchDeps deps_;
  ParkWaiter own_waiter_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> started_{false};
  Hysteresis hyst_;
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::fullscreen
