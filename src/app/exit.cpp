/*
 * Runs the shutdown steps in a fixed order and holds the signals they use to stop background
 * threads. Pollers are stopped by a flag and waited for up to a limit; threads with a published
 * quit function get it called at most once. The signals are process-wide objects, so a thread and
 * the exit sequence reach the same one.
 */
#include "app/exit.h"

#include <thread>

namespace tavix::app {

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

// With a limit of 100 ms, a step of 30 ms and exact sleeps, the flag is checked at 0, 30, 60, 90
// and 120 ms; the call then gives up after 4 sleeps. A poller that never started costs no wait.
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

// A call before publish() returns false and leaves posted_ unset, so a later one can still
// succeed. The function is copied and run outside the lock, so it may itself call posted() without
// deadlocking.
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

PollerHandshake& edge_hotkey_poller() {
  static PollerHandshake h;
  return h;
}
PollerHandshake& long_press_poller() {
  static PollerHandshake h;
  return h;
}
QuitPost& phone_volume_quit() {
  static QuitPost q;
  return q;
}
QuitPost& mouse_hook_quit() {
  static QuitPost q;
  return q;
}
std::atomic<bool>& ctx_menu_shutting_down() {
  static std::atomic<bool> flag{false};
  return flag;
}

void run_exit_sequence(const ExitSteps& s, Clock& clock) {
  auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  run(s.snapshot_site_windows);
  run(s.cancel_downloads_on_exit);
  run(s.stop_all_runs);
  run(s.agent_server_stop);
  run(s.stop_edge_threads);
  if (s.phone_volume) s.phone_volume->post();
  if (s.edge_hotkey) s.edge_hotkey->stop_and_wait(clock);
  if (s.long_press) s.long_press->stop_and_wait(clock);
  run(s.stop_select_menu);
  // The mouse-hook thread is told once: only by the request that sets the
  // shutting-down flag first.
  bool was_shutting_down = s.ctx_shutting_down ? s.ctx_shutting_down->exchange(true) : false;
  // Without a flag the request counts as the first, and post() alone prevents a second quit.
  if (!was_shutting_down && s.mouse_hook) s.mouse_hook->post();
}

}  // namespace tavix::app
