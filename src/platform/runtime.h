// The task runtime: a worker pool for asynchronous page commands and a
// blocking pool for jobs that may sit in a system call (file reads, key
// derivation, child processes, scans).
//
// Threads: every method is safe from any thread. Workers are meant for short
// CPU work; a job that may block goes to the blocking pool. A worker that
// needs a blocking job's result does not wait for it: run_blocking() runs the
// job on the blocking pool and queues the continuation back on the worker
// pool, so the worker is free in between. run_blocking_then_main() does the
// same with the continuation on the main thread, through the poster given in
// Options (the runtime knows no shell).
//
// Timers: after() runs a function on the worker pool once a delay has
// passed. One timer thread serves every timer of the runtime (started with
// the first timer); a timer's function is handed to the workers when due, so
// it must not block either. A timer still pending when the runtime is
// destroyed is dropped unrun, like a queued task.
//
// Both pools are bounded in threads. Blocking threads are started on demand
// up to the limit and then stay. A task still queued when the runtime is
// destroyed is dropped unrun (whatever it owns is destroyed, so a command
// reply inside it answers with its "dropped" error).
//
// Thread names: Linux keeps 15 bytes of a thread name; the full name is kept
// per thread for log lines (current_thread_name()).
//
// The program's interface state (core/ui_state.h) travels with the work: a
// task, a blocking job, a timer and a named thread run with the pointer the
// submitting (or starting) thread had, so their texts speak the language of
// the program they work for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/ui_state.h"

namespace tavix::platform {

// Sets the calling thread's name: the kernel gets the first 15 bytes, the
// full name is kept for current_thread_name().
void set_current_thread_name(std::string name);

// The full name given to the calling thread, or "" when it has none.
const std::string& current_thread_name();

// Starts a named thread, which runs with the calling thread's interface
// state; the error text when the system refuses one.
Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

// A timer set with TaskRuntime::after(). Copies share the one timer.
class TimerHandle {
 public:
  TimerHandle() = default;
  // True when this call kept the function from running. False when it had
  // already been handed to the workers, was cancelled before, or the handle
  // is empty (the timer was never set).
  bool cancel();
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class TaskRuntime;
  explicit TimerHandle(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  std::shared_ptr<std::atomic<int>> state_;
};

class TaskRuntime {
 public:
  // Queues fn to run on the main thread (the shell's post_to_main); a
  // function it cannot queue (the loop has ended) is destroyed unrun.
  using MainPoster = std::function<void(std::function<void()>)>;

  struct Options {
    size_t workers = 0;           // 0: the number of CPUs, at least 2, at most 8
    size_t blocking_max = 64;     // upper bound of blocking threads
    std::string worker_name = "dock-async-worker";
    std::string blocking_name = "dock-blocking";
    std::string timer_name = "dock-timer";
    MainPoster post_main;  // unset: run_blocking_then_main refuses
  };

  TaskRuntime();
  explicit TaskRuntime(Options opts);
  ~TaskRuntime();  // drops pending timers, stops both pools and joins every thread
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task on the worker pool; false once the runtime is stopping
  // (the task is then destroyed unrun).
  bool spawn(std::function<void()> task);

  // Queues a job on the blocking pool; false once the runtime is stopping.
  bool spawn_blocking(std::function<void()> job);

  // Runs job on the blocking pool, then then(result) on the worker pool.
  template <typename T>
  bool run_blocking(std::function<T()> job, std::function<void(T)> then) {
    return spawn_blocking([this, job = std::move(job), then = std::move(then)]() mutable {
      auto value = std::make_shared<T>(job());
      spawn([then = std::move(then), value]() mutable { then(std::move(*value)); });
    });
  }

  // Runs job on the blocking pool, then then(result) on the main thread.
  // False when the runtime is stopping or was given no main poster (nothing
  // runs then).
  template <typename T>
  bool run_blocking_then_main(std::function<T()> job, std::function<void(T)> then) {
    if (!post_main_) return false;
    return spawn_blocking([post = post_main_, job = std::move(job), then = std::move(then)]() mutable {
      auto value = std::make_shared<T>(job());
      post([then = std::move(then), value, ui = current_ui()]() mutable {
        UiScope scope(ui);
        then(std::move(*value));
      });
    });
  }

  // Runs fn on the worker pool once delay has passed (steady clock). An
  // empty handle when the runtime is stopping or no timer thread could be
  // started (fn is then destroyed unrun).
  TimerHandle after(std::chrono::milliseconds delay, std::function<void()> fn);

  size_t blocking_threads() const;

 private:
  // A queued function and the interface state of the thread that queued it.
  struct Task {
    std::function<void()> fn;
    const UiState* ui = nullptr;
  };
  struct Pool {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t max = 0;
    bool stopping = false;
    std::string name;
  };

  struct Timer {
    std::shared_ptr<std::atomic<int>> state;
    Task task;
  };
  struct Timers {
    std::mutex mu;
    std::condition_variable cv;
    // Equal deadlines keep the order they were set in.
    std::multimap<std::chrono::steady_clock::time_point, Timer> queue;
    std::thread thread;  // started with the first timer
    bool stopping = false;
    std::string name;
  };

  bool push(Pool& pool, Task task, bool grow);
  void run_loop(Pool& pool);
  void stop_pool(Pool& pool);
  void timer_loop();
  void stop_timers();

  Timers timers_;
  Pool workers_;
  Pool blocking_;
  MainPoster post_main_;
};

}  // namespace tavix::platform
