// A sound server's default sink for the phone's volume thread: thread-safe,
// since the test reads it while the thread works on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/edge_ports.h"

namespace tavix::phone::testing {

// Stands in for a sound device whose state, failures and call counts the test sets and reads while
// the code under test uses it. FakeAudio keeps one Sink behind a mutex, and each device it opens
// works on that same Sink, so a change made through with() shows in the next call on a device
// already open. LogLines collects log output under a lock of its own, and eventually() lets a test
// wait for what another thread does.
struct Sink {
  double level = 0.5;
  bool muted = false;
  bool fail_read = false, fail_mute_read = false, fail_set_level = false, fail_set_mute = false;
  std::optional<platform::AudioOpenError> fail_open;
  int opens = 0, level_writes = 0, mute_writes = 0;
};

class FakeAudio final : public platform::AudioPort {
 public:
  // Runs f under the lock, so several fields change as one step for the other thread; f must not
  // call copy() or a device, which would lock the same mutex again.
  template <typename F>
  auto with(F f) {
    std::lock_guard lk(mu_);
    return f(sink_);
  }
  Sink copy() {
    std::lock_guard lk(mu_);
    return sink_;
  }
  std::unique_ptr<platform::AudioDevice> open(platform::AudioOpenError& why) override {
    std::lock_guard lk(mu_);
    // Counted before the failure check, so failed attempts show in opens too, whereas level_writes
    // and mute_writes count successes.
    ++sink_.opens;
    if (sink_.fail_open) {
      why = *sink_.fail_open;
      return nullptr;
    }
    return std::make_unique<Dev>(*this);
  }

 private:
  struct Dev final : platform::AudioDevice {
    explicit Dev(FakeAudio& a) : a(a) {}
    FakeAudio& a;
    std::uint32_t code = 0;
    Result<double> level() override {
      std::lock_guard lk(a.mu_);
      if (a.sink_.fail_read) return fail(9, "Connection terminated");
      return a.sink_.level;
    }
    Status set_level(double f) override {
      std::lock_guard lk(a.mu_);
      if (a.sink_.fail_set_level) return fail(6, "Access denied");
      ++a.sink_.level_writes;
      a.sink_.level = f;
      return {};
    }
    Result<bool> muted() override {
      std::lock_guard lk(a.mu_);
      // fail_read takes the mute read down too; fail_mute_read leaves level() working.
      if (a.sink_.fail_read || a.sink_.fail_mute_read) return fail(9, "Connection terminated");
      return a.sink_.muted;
    }
    Status set_muted(bool m) override {
      std::lock_guard lk(a.mu_);
      if (a.sink_.fail_set_mute) return fail(6, "Access denied");
      ++a.sink_.mute_writes;
      a.sink_.muted = m;
      return {};
    }
    std::uint32_t error_code() const override { return code; }
    Error fail(std::uint32_t c, std::string text) {
      code = c;
      return err(std::move(text));
    }
  };
  std::mutex mu_;
  Sink sink_;
};

// The log lines written while it lives, safe from any thread.
class LogLines {
 public:
  LogLines() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
    });
  }
  // Clears the sink rather than restoring an earlier one: after a nested LogLines ends, the outer
  // one receives nothing more.
  ~LogLines() { set_log_sink(nullptr); }
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::vector<std::string> with_prefix(std::string_view p) {
    std::vector<std::string> out;
    for (auto& l : all())
      if (l.rfind(p, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Polls a condition until it holds or five seconds pass.
inline bool eventually(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tavix::phone::testing
