// A poller's input session on a fake clock: the pointer is a function of
// the time since the start, the keys it injects are written down with their
// time, and the poller is told to stop at a set time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/exit.h"
#include "platform/keys.h"
#include "support/fake_clock.h"

namespace tavix::testing {

class TraceSession : public platform::InputSession {
 public:
  using Script = std::function<std::optional<platform::PointerState>(int ms)>;
  TraceSession(FakeClock& clock, kernel::PollerHandshake& hs, int end_ms, Script script)
      : clock_(clock), hs_(hs), end_ms_(end_ms), script_(std::move(script)) {}

  int ms() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()).count());
  }
  std::optional<platform::PointerState> pointer() override {
    if (ms() >= end_ms_) {
      FakeClock other;
      (void)hs_.stop_and_wait(other);
    }
    return script_(ms());
  }
  platform::Foreground foreground() override { return fg; }
  // Waits nothing: the trace goes on at the poll period, as a session that
  // cannot watch the pointer does. It is told to stop here too, for the
  // passes that never read the pointer.
  bool wait_for_pointer(platform::PointerActivity what, std::chrono::milliseconds) override {
    const char* name = what == platform::PointerActivity::Motion    ? " motion"
                       : what == platform::PointerActivity::Buttons ? " buttons"
                                                                    : " none";
    waits.push_back(std::to_string(ms()) + name);
    if (ms() >= end_ms_) {
      FakeClock other;
      (void)hs_.stop_and_wait(other);
    }
    return false;
  }
  void key(std::uint32_t vk, bool down) override {
    keys.push_back(std::to_string(ms()) + (down ? " +" : " -") + std::to_string(vk));
    stopped_at_key.push_back(hs_.acknowledged());
  }

  platform::Foreground fg = platform::Foreground::Other;
  std::vector<std::string> keys;      // "2020 +17"
  std::vector<bool> stopped_at_key;   // the acknowledgement as each key went
  std::vector<std::string> waits;     // "20 motion": after the pass at 20 it waited for motion

 private:
  FakeClock& clock_;
  kernel::PollerHandshake& hs_;
  int end_ms_;
  Script script_;
};

inline platform::PointerState at(int x, int y, bool down = false) { return {x, y, down}; }

// A session on the real clock whose wait for the pointer ends only with a
// wake (or after a minute, so a missing wake fails a test instead of
// hanging it). The pointer rests where `point` is.
class WaitingSession : public platform::InputSession {
 public:
  explicit WaitingSession(platform::PointerState point) : point_(point) {}
  std::optional<platform::PointerState> pointer() override {
    std::lock_guard lk(mu_);
    ++looks_;
    cv_.notify_all();
    return point_;
  }
  platform::Foreground foreground() override { return platform::Foreground::Other; }
  void key(std::uint32_t vk, bool down) override {
    std::lock_guard lk(mu_);
    keys_.push_back((down ? "+" : "-") + std::to_string(vk));
  }
  bool wait_for_pointer(platform::PointerActivity, std::chrono::milliseconds) override {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lk, std::chrono::minutes(1), [&] { return woken_; });
    woken_ = false;
    --waiting_;
    return false;
  }
  void wake() override {
    std::lock_guard lk(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  // Blocks until the poller waits in this session; false after 10 s.
  bool until_waiting() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }
  // Blocks until the poller has looked at the pointer `n` times in all;
  // false after 10 s.
  bool until_looks(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return looks_ >= n; });
  }
  int looks() {
    std::lock_guard lk(mu_);
    return looks_;
  }
  std::vector<std::string> keys() {
    std::lock_guard lk(mu_);
    return keys_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  platform::PointerState point_;
  int looks_ = 0;
  int waiting_ = 0;
  bool woken_ = false;
  std::vector<std::string> keys_;
};

// Gives one WaitingSession, owned by the test.
class WaitingDevice : public platform::InputDevice {
 public:
  explicit WaitingDevice(WaitingSession& s) : s_(s) {}
  Result<std::unique_ptr<platform::InputSession>> open() override {
    return std::unique_ptr<platform::InputSession>(std::make_unique<Borrowed>(s_));
  }

 private:
  struct Borrowed : platform::InputSession {
    explicit Borrowed(WaitingSession& w) : s(w) {}
    std::optional<platform::PointerState> pointer() override { return s.pointer(); }
    platform::Foreground foreground() override { return s.foreground(); }
    void key(std::uint32_t vk, bool down) override { s.key(vk, down); }
    bool wait_for_pointer(platform::PointerActivity w, std::chrono::milliseconds l) override {
      return s.wait_for_pointer(w, l);
    }
    void wake() override { s.wake(); }
    WaitingSession& s;
  };
  WaitingSession& s_;
};

}  // namespace tavix::testing
