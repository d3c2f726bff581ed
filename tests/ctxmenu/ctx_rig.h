// What the context menu's tests share: a clock the test sets, a log that
// can be waited on, and a worker with the real menu window on a fake shell,
// whose main-thread queue the test turns while it waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "ctxmenu/window.h"
#include "ctxmenu/worker.h"
#include "platform/fake_shell.h"
#include "platform/fake_window_control.h"

namespace tavix::ctxmenu::testing {

using namespace std::chrono_literals;

// Moves only when the test says; sleeping moves it.
class ManualClock : public Clock {
 public:
  time_point now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds d) override { advance(d); }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<time_point::duration>(d);
  }

 private:
  std::mutex mu_;
  time_point now_{std::chrono::seconds(1000)};
};

class Lines {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu_);
      lines_.push_back(l);
    };
  }
  bool has(const std::string& part) {
    std::lock_guard lk(mu_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Turns the fake shell's main-thread queue until `done` or 5 s.
inline bool pump_until(platform::FakeShell& shell, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    shell.run_posted();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace tavix::ctxmenu::testing
