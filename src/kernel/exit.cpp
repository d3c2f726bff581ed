#include "kernel/exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavix::kernel {

namespace {
class RealClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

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

namespace {
int exit_index(std::string_view name) {
  for (size_t i = 0; i < kExitOrder.size(); ++i)
    if (kExitOrder[i] == name) return static_cast<int>(i);
  return -1;
}
}  // namespace

void ExitSlots::add(std::string_view name, ExitFn fn) {
  int i = exit_index(name);
  if (i < 0 || fns_[i] || !fn) {
    std::string n(name);
    std::fprintf(stderr, "[app] exit step `%s` is unknown, empty or added twice\n", n.c_str());
    std::abort();
  }
  fns_[i] = std::move(fn);
}

bool ExitSlots::has(std::string_view name) const {
  int i = exit_index(name);
  return i >= 0 && static_cast<bool>(fns_[i]);
}

void ExitSlots::run(std::string_view name, Clock& clock) const {
  int i = exit_index(name);
  if (i >= 0 && fns_[i]) fns_[i](clock);
}

void ExitSlots::run_all(Clock& clock) const {
  for (const auto& fn : fns_)
    if (fn) fn(clock);
}

}  // namespace tavix::kernel
