// A count-down gate for tests (mutex and condition variable; GCC 12's
// std::latch can miss a wake-up under load).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tavix::testing {

class Gate {
 public:
  explicit Gate(std::ptrdiff_t count) : count_(count) {}
  void count_down() {
    std::lock_guard lk(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace tavix::testing
