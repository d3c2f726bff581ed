// A poller's input session on a fake clock: the pointer is a function of
// the time since the start, the keys it injects are written down with their
// time, and the poller is told to stop at a set time.
#pragma once

#include <functional>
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
  void key(std::uint32_t vk, bool down) override {
    keys.push_back(std::to_string(ms()) + (down ? " +" : " -") + std::to_string(vk));
    stopped_at_key.push_back(hs_.acknowledged());
  }

  platform::Foreground fg = platform::Foreground::Other;
  std::vector<std::string> keys;      // "2020 +17"
  std::vector<bool> stopped_at_key;   // the acknowledgement as each key went

 private:
  FakeClock& clock_;
  kernel::PollerHandshake& hs_;
  int end_ms_;
  Script script_;
};

inline platform::PointerState at(int x, int y, bool down = false) { return {x, y, down}; }

}  // namespace tavix::testing
