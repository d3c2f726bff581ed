// The task runtime: a worker pool for asynchronous page commands and a
// blocking pool for jobs that may sit in a system call (file reads, key
// derivation, child processes, scans).
//
// Threads: every method is safe from any thread. Workers are meant for short
// CPU work; a job that may block goes to the blocking pool. A worker that
// needs a blocking job's result does not wait for it: run_blocking() runs the
// job on the blocking pool and queues the continuation back on the worker
// pool, so the worker is free in between.
//
// Both pools are bounded in threads. Blocking threads are started on demand
// up to the limit and then stay. A task still queued when the runtime is
// destroyed is dropped unrun (whatever it owns is destroyed, so a command
// reply inside it answers with its "dropped" error).
//
// Thread names: Linux keeps 15 bytes of a thread name; the full name is kept
// per thread for log lines (current_thread_name()).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

// Sets the calling thread's name: the kernel gets the first 15 bytes, the
// full name is kept for current_thread_name().
void set_current_thread_name(std::string name);

// The full name given to the calling thread, or "" when it has none.
const std::string& current_thread_name();

// Starts a named thread; the error text when the system refuses one.
Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

class TaskRuntime {
 public:
  struct Options {
    size_t workers = 0;           // 0: the number of CPUs, at least 2, at most 8
    size_t blocking_max = 64;     // upper bound of blocking threads
    std::string worker_name = "dock-async-worker";
    std::string blocking_name = "dock-blocking";
  };

  TaskRuntime();
  explicit TaskRuntime(Options opts);
  ~TaskRuntime();  // stops both pools and joins their threads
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

  size_t worker_count() const { return workers_.threads.size(); }
  size_t blocking_threads() const;

 private:
  struct Pool {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t max = 0;
    bool stopping = false;
    std::string name;
  };

  bool push(Pool& pool, std::function<void()> task, bool grow);
  void run_loop(Pool& pool);
  void stop_pool(Pool& pool);

  Pool workers_;
  Pool blocking_;
};

}  // namespace tavix::platform
