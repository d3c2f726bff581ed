#include "kernel/exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavix::kernel {

PollerHandshake::WaitResult PollerHandshake::stop_and_wait(Clock& clock, std::chrono::milliseconds limit,
                                                           std::chrono::milliseconds step) {
  WaitResult r;
  stop_.store(true);
  if (!started_.load()) {
    r.acknowledged = ack_.load();
    return r;
  }
  const auto t0 = clock.now();
  for (;;) {
    if (ack_.load()) {
      r.acknowledged = true;
      return r;
    }
    if (clock.now() - t0 >= limit) return r;
    clock.sleep_for(step);
    ++r.sleeps;
  }
}

void QuitPost::publish(std::function<void()> quit) {
  std::lock_guard lk(mu_);
  quit_ = std::move(quit);
}

bool QuitPost::post() {
  std::function<void()> quit;
  {
    std::lock_guard lk(mu_);
    if (posted_ || !quit_) return false;
    posted_ = true;
    quit = quit_;
  }
  quit();
  return true;
}

bool QuitPost::posted() const {
  std::lock_guard lk(mu_);
  return posted_;
}

void ExitSlots::run(std::string_view name, Clock& clock) const {
  if (const ExitFn* fn = find(name)) (*fn)(clock);
}

void ExitSlots::run_all(Clock& clock) const {
  for (const auto& fn : slots())
    if (fn) fn(clock);
}

}  // namespace tavix::kernel
