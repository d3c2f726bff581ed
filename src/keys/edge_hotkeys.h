// Edge chords: while the pointer rests in the 5-pixel band at the left or
// right edge of its monitor, the poller "dock-edgehotkey" holds that side's
// chord down (after a dwell, or between a wheel-down and a wheel-up in the
// band), and lets it go when the pointer leaves.
//
// Threads: the poller is the only thread that injects; it copies the
// configuration under its lock once a pass and never injects under it.
// While the pointer is in no band and nothing is held it waits for pointer
// activity in its session; apply_prefs() and the stop wake it.
// The poller is a platform::LoopThread: its stop wakes that wait, and the
// exit step waits at most 500 ms for the held keys to go up.
// apply_prefs() runs on any thread. wheel() runs on the pointer hook's
// thread and takes no lock: it reads the atomic flags and keeps the
// accumulator, which only that thread uses. The flags the hook reads are on
// only while the poller runs, so a hook never swallows wheel notches at the
// edges for a poller that is not there to take them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"
#include "hotkey/chord.h"
#include "core/clock.h"
#include "platform/keys.h"
#include "platform/loop_thread.h"
#include "platform/monitors.h"
#include "records/dock.h"
#include "records/prefs.h"

namespace tavix::keys {

inline constexpr std::chrono::milliseconds kPollPeriod{20};
// While nothing is in progress the edge poller waits for the pointer instead
// of looking every period; it still looks this often, for what no pointer
// event announces (a warped pointer, a monitor changing under it).
inline constexpr std::chrono::milliseconds kQuietLook{50};
inline constexpr std::int32_t kEdgeBand = 5;
inline constexpr std::int32_t kWheelNotch = 120;
inline constexpr std::int32_t kWheelClamp = 240;
// How long the exit waits for a poller to let its keys go and end.
inline constexpr std::chrono::milliseconds kPollerStopWait{500};

// Pending wheel events, as bits.
enum EdgeWheelBit : std::uint8_t { kLeftPress = 1, kLeftRelease = 2, kRightPress = 4, kRightRelease = 8 };

struct EdgeSideConfig {
  bool on = false;
  hotkey::ChordKeys keys;
};

struct EdgeConfig {
  EdgeSideConfig left, right;
  std::uint32_t dwell_ms = 2000;
  bool wheel = false;
  const EdgeSideConfig& side(Side s) const { return s == Side::Left ? left : right; }
};

EdgeConfig edge_config_from(const AppPrefs& p);

// The band the point is in on the monitor nearest to it, if any.
std::optional<Side> edge_zone(const std::vector<platform::MonitorSnap>& mons, std::int32_t x, std::int32_t y);

struct EdgeDeps {
  platform::InputDevice* input = nullptr;
  std::function<std::vector<platform::MonitorSnap>()> monitors;
  Clock* clock = nullptr;  // null: the real clock
};

class EdgeHotkeys {
 public:
  explicit EdgeHotkeys(EdgeDeps deps);
  ~EdgeHotkeys();
  EdgeHotkeys(const EdgeHotkeys&) = delete;
  EdgeHotkeys& operator=(const EdgeHotkeys&) = delete;

  // Starts the poller, then applies the preferences. When the thread cannot
  // be made: "[edgekey] 轮询线程没起来，边缘按键关闭", and nothing to wait for.
  void start(const AppPrefs& p);
  // Replaces the configuration, sets the hook's flags, writes the log lines.
  void apply_prefs(const AppPrefs& p);
  // The pointer hook's question: true swallows this wheel message.
  bool wheel(std::int32_t x, std::int32_t y, std::int32_t delta);
  // The exit step: stop, and wait at most kPollerStopWait for the keys to
  // go up; true when the poller ended (or never ran). Later calls wait no more.
  bool stop_and_wait();

  // The poller's body on the calling thread, until `stop` is asked (the
  // poller thread runs it; a test may run it on a loop thread of its own
  // with a fake clock).
  void run(platform::InputSession& session, const platform::StopToken& stop);

  // True while the poller thread runs its body.
  bool poller_running() const { return thread_.running(); }
  EdgeConfig config() const;
  bool wheel_flag() const { return wheel_on_.load(); }

 private:
  // One look at the pointer: its zone, and whether it is quiet (read, and
  // in no band, or no side is on), so that nothing can begin without it
  // moving.
  struct Look {
    std::optional<Side> zone;
    bool quiet = false;
  };
  void set_flags();
  Look look(platform::InputSession& session, const EdgeConfig& c);
  void wake_session();

  EdgeDeps deps_;
  Clock* clock_;
  mutable std::mutex config_mu_;
  EdgeConfig config_;
  std::atomic<bool> running_{false};
  std::atomic<bool> wheel_on_{false}, left_on_{false}, right_on_{false};
  std::atomic<std::uint8_t> wheel_events_{0};
  std::int32_t wheel_acc_ = 0;  // the hook thread's alone
  std::atomic<bool> stopping_{false};  // a stop was asked: the hook swallows nothing more
  std::mutex session_mu_;
  platform::InputSession* session_ = nullptr;  // the poller's, while it runs
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::keys
