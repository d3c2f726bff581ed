/*
 * Holds the stop flag, the running flag and the quit action in one State under one mutex, owned
 * jointly by the LoopThread, its tokens and the thread. A stop sets the flag, wakes the sleepers
 * and runs the quit action; the body's return clears running, which is what stop_and_join waits
 * for.
 */
#include "platform/loop_thread.h"

#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "platform/runtime.h"

namespace tavix::platform {

struct StopToken::State {
  std::mutex mu;
  std::condition_variable cv;  // stop asked, or the body returned
  bool stop = false;
  bool running = false;
  std::function<void()> quit;
  bool quit_ran = false;
};

bool StopToken::stop_requested() const {
  std::lock_guard lk(state_->mu);
  return state_->stop;
}

bool StopToken::wait_for(std::chrono::milliseconds period) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, period, [&] { return state_->stop; });
}

void StopToken::set_quit_action(std::function<void()> quit) const {
  {
    std::lock_guard lk(state_->mu);
    if (!state_->stop) {
      state_->quit = std::move(quit);
      return;
    }
    // With the stop already asked, quit_ran decides: a second action published now is discarded.
    if (state_->quit_ran) return;
    state_->quit_ran = true;
  }
  // Published after the stop was asked: the loop must still end.
  if (quit) quit();
}

LoopThread::LoopThread() : state_(std::make_shared<StopToken::State>()) {}

LoopThread::~LoopThread() {
  if (thread_.joinable()) (void)stop_and_join(kDestroyWait);
}

Status LoopThread::start(std::string name, Body body) {
  // The name stays set after a join or a failed spawn, so neither allows another start.
  if (thread_.joinable() || !name_.empty()) return err("thread " + name + " was started before");
  name_ = name;
  {
    std::lock_guard lk(state_->mu);
    // Set before the spawn: a body that returns at once would otherwise clear the flag first and
    // leave it true for good.
    state_->running = true;
  }
  // The thread captures the state, not this object, so it can still clear running after being
  // detached.
  auto t = spawn_named_thread(std::move(name), [state = state_, body = std::move(body)] {
    body(StopToken(state));
    {
      std::lock_guard lk(state->mu);
      state->running = false;
    }
    state->cv.notify_all();
  });
  if (!t.ok()) {
    std::lock_guard lk(state_->mu);
    state_->running = false;
    return std::move(t).take_error();
  }
  thread_ = std::move(t).value();
  return {};
}

void LoopThread::request_stop() {
  std::function<void()> quit;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stop) return;
    state_->stop = true;
    if (state_->quit && !state_->quit_ran) {
      state_->quit_ran = true;
      quit = std::move(state_->quit);
    }
  }
  state_->cv.notify_all();
  // Called with the mutex released, because the action may use the token, which locks it again.
  if (quit) quit();
}

bool LoopThread::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  request_stop();
  // Never started, joined before, or left behind before (then still running).
  if (!thread_.joinable()) return !running();
  bool ended;
  {
    std::unique_lock lk(state_->mu);
    // std::thread has no timed join, so the deadline applies to the flag; the join that follows
    // only waits for the thread's last few steps.
    ended = state_->cv.wait_until(lk, deadline, [&] { return !state_->running; });
  }
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  log_line("thread", name_ + " did not stop in time; left running");
  return false;
}

bool LoopThread::running() const {
  std::lock_guard lk(state_->mu);
  return state_->running;
}

}  // namespace tavix::platform
