// A clock that only moves when slept on, for the start-up and exit tests.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace tavix::testing {

class FakeClock : public tavix::Clock {
 public:
  time_point now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::lock_guard lk(mu_);
    now_ += d;
    sleeps_.push_back(d);
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }
  std::chrono::nanoseconds elapsed() const {
    std::lock_guard lk(mu_);
    return now_ - time_point{};
  }

 private:
  mutable std::mutex mu_;
  time_point now_{};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace tavix::testing
