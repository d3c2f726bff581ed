// The keyboard guide of the shown stack, on "dock-select-guide": Alt held
// starts it and pointer travel of 48 DIP per card moves the highlight (armed
// once it moved or after 300 ms, so a left press can confirm it); Alt
// released ends it with a fresh deadline. The same passes take the stack
// down on Esc, on an unrelated program in front for 250 ms, on a guide held
// 8 s, and at the deadline while the pointer is off the stack (hovering it
// keeps the stack 1.2 s past the last pass inside, or past the pass that saw
// it leave). While the stack is hidden a pass does nothing.
//
// Passes come at most one a period (20 ms). A waking thread costs tens of
// microseconds on a virtual machine, and while a stack is shown the keys,
// the pointer and the foreground mostly stay as they are; so where the probe
// can tell when they change (GuidePorts::wait_change), the loop sleeps until
// a change, the next time a pass is due (a deadline, a grace, the guide's
// arming and its limit) or a wake() (the stack shown or hidden, the stop).
// A probe that cannot tell gets a pass every period.
//
// Threads: pass() and run() on the guide thread only; it shares the select
// state through atomics and the deadline's lock (released before a hide).
// wake() from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/loop_thread.h"
#include "platform/select_guide.h"
#include "selectmenu/placement.h"
#include "selectmenu/state.h"

namespace tavix::selectmenu {

inline constexpr int kGuideStepDip = 48;
inline constexpr std::chrono::milliseconds kArmAfter{300};
inline constexpr std::chrono::milliseconds kGuideMax{8000};
inline constexpr std::chrono::milliseconds kForegroundGrace{250};
inline constexpr std::chrono::milliseconds kHoverKeep{1200};
inline constexpr int kMaxParentSteps = 32;
// Longest sleep between passes: what neither the desktop nor a wake()
// announces (a clock that jumped, a missed wake) is looked at within it.
inline constexpr std::chrono::milliseconds kGuideLongestWait{1000};
// While the guide runs the highlight follows the pointer, and another
// program's warp sends no motion event: passes at least as often as the
// probe asks for the pointer again then.
using platform::kGuidePointerRecheck;

// The page hooks of "selectmenu".
enum class PageCall { Show, Hide, Guide, Index };

struct GuideKeys {
  bool alt = false;  // Alt_L or Alt_R down
  bool esc = false;
};

// The guide's view of the desktop, on a connection of its own.
struct GuidePorts {
  std::function<GuideKeys()> keys;
  std::function<std::optional<Point>()> pointer;     // none: unreadable
  std::function<std::uint32_t()> foreground_pid;     // 0: no foreground window, or no process known
  std::function<std::string()> foreground_info;     // the foreground's program, for the log line
  // A process's parent; none when it cannot be read. Null: /proc.
  std::function<std::optional<std::uint32_t>(std::uint32_t pid)> parent_of;
  // The stack went away: the probe may stop following the desktop until the
  // next pass with a stack shown (called once per hide, on the guide thread).
  std::function<void()> idle;
  // Sleeps up to `limit` until the keys, the pointer or the foreground may
  // have changed (the desktop said so) or `wake_fd` is readable; true when
  // it waited so, false at once when the probe cannot tell changes (null:
  // the same).
  std::function<bool(int wake_fd, std::chrono::milliseconds limit)> wait_change;
};

// The parent of a process from /proc/<pid>/stat (the field after the
// command's closing parenthesis); none when it cannot be read.
std::optional<std::uint32_t> proc_parent(std::uint32_t pid, const std::filesystem::path& proc = "/proc");

class Guide {
 public:
  struct Hooks {
    std::function<void(const std::string& reason)> hide;
    std::function<void(PageCall call, std::string payload)> page;
    std::function<void()> grab_sync;  // the guide flags changed
  };
  Guide(SelectState& s, GuidePorts ports, Clock& clock, std::uint32_t own_pid, Hooks hooks);
  ~Guide();
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // One pass, without its sleep.
  void pass();
  // Passes, at most one every `period`, until the stop; no sleep between
  // two is longer than `longest`.
  void run(const platform::StopToken& token, std::chrono::milliseconds period,
           std::chrono::milliseconds longest = kGuideLongestWait);
  // The stack was shown or hidden: the next pass comes now (at most a period
  // after the last).
  void wake();

 private:
  using time_point = Clock::time_point;
  void reset();
  // How long until a pass is due with nothing changed on the desktop: none
  // while the stack is hidden or nothing is timed, 0 when one is due now.
  std::optional<std::chrono::milliseconds> until_due();
  // Sleeps up to `limit` or until wake() (whose count it leaves for the next
  // drain).
  void sleep_on_wake(std::chrono::milliseconds limit);
  void drain_wakes();
  bool related(std::uint32_t fg);
  std::uint32_t life_ms() const;

  SelectState& s_;
  GuidePorts ports_;
  Clock& clock_;
  std::uint32_t own_pid_;
  Hooks hooks_;

  bool shown_ = false;         // the last pass had a stack shown
  bool esc_was_down_ = false;  // up while hidden: Esc held when a stack appears closes it
  std::optional<time_point> unrelated_since_;
  std::optional<time_point> guide_started_;
  std::int32_t anchor_ = 0;
  std::uint32_t index_ = 0;
  bool moved_ = false;
  bool hover_ = false;  // the last pass without the guide had the pointer over the stack
  std::optional<std::pair<std::uint32_t, std::uint32_t>> related_cache_;  // (foreground, target)
  int wake_fd_ = -1;  // an eventfd: wake() counts, run() sleeps on it
};

}  // namespace tavix::selectmenu
