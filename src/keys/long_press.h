// Long press: holding the left button still in a text field for longPressMs
// presses the longPressHotkey chord, kept down until the button comes up.
// The program's own pages say whether one of their text fields has the
// focus (set_input_state); for other programs the text-field sampler is
// asked through two shared flags. The poller "dock-longpress" samples the
// button every 20 ms and does all injecting.
//
// Threads: the poller injects and owns its press state; it copies the
// configuration under its lock once a pass. The flags are one-byte atomics:
// the input state and the capture flag are written on the main thread, the
// query flag by the poller, the result by the sampler while the query is up.
// While the button is up (or the feature is off) the poller waits for a
// button in its session; apply_prefs() and the stop wake it. The poller is
// a platform::LoopThread; the exit step waits at most kPollerStopWait for
// the held keys to go up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "hotkey/chord.h"
#include "core/clock.h"
#include "platform/keys.h"
#include "platform/loop_thread.h"
#include "records/prefs.h"

namespace tavix::keys {

// A press spoils once the pointer has moved this far from where it started.
inline constexpr std::int32_t kPressSpoil = 5;
// While the button is up the poller waits for it; it still looks this often
// in case a button event went missing.
inline constexpr std::chrono::milliseconds kButtonLook{1000};

// The question the long press puts to the sampler, and its answer. The
// sampler sleeps on the bell (under its lock, which also guards the
// sampler's requests) while nobody asks; raise() rings it.
struct TextFieldFlags {
  std::atomic<bool> query{false};
  std::atomic<bool> result{false};
  std::mutex bell_mu;
  std::condition_variable bell;

  // Raises the query; a fresh question clears the answer from before and
  // wakes the sampler.
  void raise() {
    if (query.exchange(true)) return;
    result.store(false);
    { std::lock_guard lk(bell_mu); }  // a sampler between its check and its wait gets the ring
    bell.notify_all();
  }
};

struct LongPressConfig {
  bool on = false;
  hotkey::ChordKeys keys;
  std::uint32_t ms = 500;
};

LongPressConfig long_press_config_from(const AppPrefs& p);

struct LongPressDeps {
  platform::InputDevice* input = nullptr;
  Clock* clock = nullptr;  // null: the real clock
  TextFieldFlags* text_field = nullptr;
};

class LongPress {
 public:
  explicit LongPress(LongPressDeps deps);
  ~LongPress();
  LongPress(const LongPress&) = delete;
  LongPress& operator=(const LongPress&) = delete;

  // Starts the poller, then applies the preferences. When the thread cannot
  // be made: "[longpress] 轮询线程没起来，长按左键关闭", and nothing to wait for.
  void start(const AppPrefs& p);
  void apply_prefs(const AppPrefs& p);
  // The exit step: stop, and wait at most kPollerStopWait for the keys to
  // go up; true when the poller ended (or never ran).
  bool stop_and_wait();
  // The poller's body on the calling thread, until `stop` is asked.
  void run(platform::InputSession& session, const platform::StopToken& stop);

  // A text field of the program's pages has the focus.
  void set_input_state(bool on) { input_state_.store(on); }
  bool input_state() const { return input_state_.load(); }
  // The settings page records the long-press chord: nothing is a text field.
  void set_capture(bool on) { capture_.store(on); }
  bool capture() const { return capture_.load(); }

  LongPressConfig config() const;

 private:
  void wake_session();

  LongPressDeps deps_;
  Clock* clock_;
  TextFieldFlags own_flags_;
  TextFieldFlags* tf_;
  mutable std::mutex config_mu_;
  LongPressConfig config_;
  std::atomic<bool> input_state_{false};
  std::atomic<bool> capture_{false};
  std::mutex session_mu_;
  platform::InputSession* session_ = nullptr;  // the poller's, while it runs
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::keys
