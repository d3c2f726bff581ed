// A named thread that runs one loop until it is asked to stop, and the stop
// protocol the exit sequence uses for it: ask every such thread to stop,
// then join each before one deadline, leaving behind (detached, logged) any
// that does not end in time, so a stuck thread never holds the exit.
//
// Two shapes of loop, one stop:
//  - A poller checks its StopToken every cycle and sleeps between cycles
//    with token.wait_for(period), which returns as soon as a stop is asked.
//  - A thread with an event loop of its own (a hook, a server) publishes,
//    once that loop exists, the action that makes the loop return
//    (token.set_quit_action). The stop runs it exactly once: at the request,
//    or at once when it is published after the request, so a stop that
//    comes while the thread is still starting is not lost.
//
// The exit sequence (kernel/exit.h) stops each feature's threads in its
// thread-stop slots: a poller that must let keys go is given 500 ms, the
// others kDestroyWait. A thread that never started, or could not be
// created, is not waited for.
//
// Threads: request_stop(), running() and the token are safe from any thread.
// start(), stop_and_join() and the destructor belong to the owner (not
// called concurrently on one object). The body runs on the new thread; the
// quit action runs on the thread that asks for the stop (or publishes after
// it), so it only posts to the loop it ends. The shared stop state is owned
// jointly by the thread, so a thread left behind may outlive this object;
// what its body refers to must then stay valid (the program ends with _exit
// soon after the exit sequence).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"

namespace tavix::platform {

class StopToken {
 public:
  bool stop_requested() const;
  // Sleeps for up to `period`; true (at once) when a stop is asked.
  bool wait_for(std::chrono::milliseconds period) const;
  // Publishes what ends this thread's own event loop (see above).
  void set_quit_action(std::function<void()> quit) const;

 private:
  friend class LoopThread;
  struct State;
  explicit StopToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class LoopThread {
 public:
  using Body = std::function<void(const StopToken&)>;
  // How long the destructor waits for a thread still running.
  static constexpr std::chrono::milliseconds kDestroyWait{1000};

  LoopThread();
  ~LoopThread();  // stop_and_join(kDestroyWait) when still started
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Starts the thread under `name` (spawn_named_thread: the body runs with
  // the starting thread's interface state, core/ui_state.h). One start per
  // object; the error text when already started or the system refuses.
  Status start(std::string name, Body body);

  // Sets the stop flag, wakes wait_for(), runs a published quit action
  // once. Does not wait.
  void request_stop();

  // request_stop(), then waits for the body to return until the deadline:
  // true when it did (the thread is joined) or when no thread was started;
  // false when the deadline passed (the thread is detached and a log line
  // names it) or a thread left behind earlier still runs.
  bool stop_and_join(std::chrono::steady_clock::time_point deadline);
  bool stop_and_join(std::chrono::milliseconds limit) {
    return stop_and_join(std::chrono::steady_clock::now() + limit);
  }

  // True between a successful start() and the body's return.
  bool running() const;

 private:
  std::shared_ptr<StopToken::State> state_;
  std::thread thread_;
  std::string name_;
};

}  // namespace tavix::platform
