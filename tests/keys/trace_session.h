// A poller's input session on a fake clock: the pointer is a function of
// the time since the start, the keys it injects are written down with their
// time, and the poller's loop thread is told to stop at a set time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/loop_thread.h"
#include "support/fake_clock.h"

namespace tavix::testing {

class TraceSession : public platform::InputSession {
 public:
  using Script = std::function<std::optional<platform::PointerState>(int ms)>;
  TraceSession(FakeClock& clock, platform::LoopThread& poller, int end_ms, Script script)
      : clock_(clock), poller_(poller), end_ms_(end_ms), script_(std::move(script)) {}

  int ms() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()).count());
  }
  std::optional<platform::PointerState> pointer() override {
    if (ms() >= end_ms_) poller_.request_stop();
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
    if (ms() >= end_ms_) poller_.request_stop();
    return false;
  }
  void key(std::uint32_t vk, bool down) override {
    keys.push_back(std::to_string(ms()) + (down ? " +" : " -") + std::to_string(vk));
    stopped_at_key.push_back(!poller_.running());
  }

  platform::Foreground fg = platform::Foreground::Other;
  std::vector<std::string> keys;      // "2020 +17"
  std::vector<bool> stopped_at_key;   // whether the poller had ended as each key went
  std::vector<std::string> waits;     // "20 motion": after the pass at 20 it waited for motion

 private:
  FakeClock& clock_;
  platform::LoopThread& poller_;
  int end_ms_;
  Script script_;
};

// Runs a poller's body on `poller`, a thread of its own as in the program,
// and waits until the body returns (after its session or another thread
// asked the stop); then joins it. False when it did not return in a minute.
inline bool run_poller(platform::LoopThread& poller, std::function<void(const platform::StopToken&)> body) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  Status s = poller.start("test-poller", [body = std::move(body), done](const platform::StopToken& stop) {
    body(stop);
    done->set_value();
  });
  if (!s.ok()) return false;
  bool returned = ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  return poller.stop_and_join(std::chrono::seconds(10)) && returned;
}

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
