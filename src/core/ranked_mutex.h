// A mutex with a place in the program's lock order (core/lock_ranks.h).
// Use it like std::mutex: with std::lock_guard, std::unique_lock, and with
// std::condition_variable_any for waits.
//
// Threads: each thread keeps the ranks it holds, lowest first. When thread
// checks are on (core/thread_checks.h), taking a lock whose rank is not above
// every rank the thread holds aborts with a message naming both locks, before
// the lock is waited for: the wrong order is caught on the first run that
// takes it, not only on the run that deadlocks. Taking a lock the thread
// already holds aborts the same way (these locks are not recursive), and so
// does releasing one it does not hold. Locks may be released in any order.
// With checks off it is a plain std::mutex.
#pragma once

#include <mutex>
#include <string_view>

#include "core/lock_ranks.h"
#include "core/thread_checks.h"

namespace tavix {

class RankedMutex {
 public:
  constexpr explicit RankedMutex(LockRank rank) noexcept : rank_(rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock();
  void unlock();

  LockRank rank() const { return rank_; }
  std::string_view name() const { return lock_rank_name(rank_); }

 private:
  std::mutex mu_;
  LockRank rank_;
};

}  // namespace tavix
