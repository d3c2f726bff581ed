// Threads that one owner starts, one job each, and joins: what a subsystem
// uses where a job cannot go to the task runtime (a library that is not
// handed one, a server whose handlers may run as long as their connection,
// a job that waits on something outliving every owner). No code outside
// core and platform starts a thread of its own or lets one go unowned.
//
// A finished job's thread is joined by the next start() or wait, so a set
// that lives long holds only the threads still running. A limit bounds how
// many run at once; start() refuses beyond it.
//
// Threads: every method is safe from any thread. join() and the destructor
// wait for every job, so they must not be called from one of the set's own
// jobs, with one exception: a job whose end destroys the set (it let go of
// the set's last owner) is let go itself, since it is ending anyway.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.h"

namespace tavix {

class OwnedThreads {
 public:
  explicit OwnedThreads(std::size_t limit = std::numeric_limits<std::size_t>::max());
  ~OwnedThreads();  // join(), but see above for a job that ends the set
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs body on a thread of its own. The system's text when it refuses a
  // thread, "too many threads" at the limit; body is then destroyed unrun.
  Status start(std::function<void()> body);

  // Waits for every job started so far to end; later starts still work.
  void join();

  // Waits at most `bound` for every job to end; true when none runs. Jobs
  // still running stay owned.
  bool wait_for(std::chrono::milliseconds bound);

  // Jobs started and not yet ended.
  std::size_t running() const;

 private:
  // Shared with the jobs: a job reports its end here even when its body's
  // destruction has destroyed the set.
  struct Control {
    std::mutex mu;
    std::condition_variable ended;
    std::vector<std::thread::id> done;  // ended, not yet joined
    std::size_t running = 0;
  };

  void reap_locked(std::unique_lock<std::mutex>& lk);

  std::size_t limit_;
  std::shared_ptr<Control> c_;
  std::vector<std::thread> threads_;  // under c_->mu
};

}  // namespace tavix
