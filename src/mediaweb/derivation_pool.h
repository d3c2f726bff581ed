// The password checks of the media web login, run on a small fixed pool so
// that their memory is bounded whatever the number of connections or
// addresses: at most kMaxDerivations workers, started when checks wait and
// none idle, each ending after kIdleWorkerEnd without work. Each worker owns
// one DeriveArea (auth.h), its derivations' working memory, kept from one
// check to the next and unmapped when the worker ends; so the pool holds at
// most kMaxDerivations areas (19 MiB each for a record of today's
// parameters) and the handler threads hold none.
//
// Waiting checks are served by rank (the address's recent failures, fewer
// first), then in order of arrival. The caller keeps one check per address
// in the queue (the brake's turn), so a first try from an address that never
// failed waits at most for the derivations already running, however many
// checks from failing addresses wait.
//
// Owner: the login brake (throttle.h), which lives in the media web server's
// shared state; destroying the pool stops it and waits for its workers.
//
// Threads: check(), stop() and counts() are safe from any thread. check()
// blocks its caller (a connection's handler thread) until the verdict or the
// deadline. One lock guards the queue, the counts and the workers' states;
// it is never held during a derivation or a check's `still_wanted`. A worker
// touches a check only through the shared record of it, so a caller that
// gives up leaves nothing dangling. Workers are owned threads (core), named
// "dock-login".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/owned_threads.h"
#include "mediaweb/auth.h"

namespace tavix::mediaweb {

inline constexpr int kMaxDerivations = 2;
inline constexpr std::chrono::seconds kIdleWorkerEnd{30};

class DerivationPool {
 public:
  DerivationPool() = default;
  ~DerivationPool();  // stop(), then waits for the workers' running checks
  DerivationPool(const DerivationPool&) = delete;
  DerivationPool& operator=(const DerivationPool&) = delete;

  enum class Verdict {
    kMatch,      // the password derives the record's hash
    kNoMatch,    // it does not (or the record cannot be checked: bad Base64, parameters)
    kUnchecked,  // not checked: the deadline passed, the pool stopped, no worker could
                 // start, or `still_wanted` said no
  };

  struct Check {
    StoredAuth record;
    std::string password;  // wiped once checked
    std::uint32_t rank = 0;
    // Asked on the worker just before deriving; false leaves the check
    // unchecked (its server has stopped, so no answer can use it). What it
    // reaches must outlive the pool. Empty: always wanted.
    std::function<bool()> still_wanted;
  };

  // Queues the check and waits for its verdict, at most until `deadline`.
  Verdict check(Check c, std::chrono::steady_clock::time_point deadline);

  // Refuses new checks, gives every waiting one kUnchecked at once, and lets
  // the workers end after their running check. Idempotent.
  void stop();

  struct Counts {
    int workers = 0;  // started and not ended
    int running = 0;  // checks being derived now
    int most_running = 0;
    std::size_t waiting = 0;  // checks queued, not yet taken by a worker
    std::size_t most_waiting = 0;
    std::size_t areas = 0;  // working memories the workers hold
    std::size_t most_areas = 0;
    std::uint64_t derived = 0;  // derivations run since the pool was made, counted as they end
  };
  Counts counts() const;

 private:
  struct Job {
    Check c;
    std::uint64_t order = 0;
    Verdict verdict = Verdict::kUnchecked;
    bool done = false;
    std::condition_variable ended;  // under the pool's lock
  };

  void work();
  // The waiting job to run next: lowest rank, then earliest.
  std::shared_ptr<Job> take_locked();
  void finish_locked(Job& j, Verdict v);

  mutable std::mutex mu_;
  std::condition_variable queued_;  // workers wait here for a job
  std::vector<std::shared_ptr<Job>> queue_;
  std::uint64_t order_ = 0;
  bool stopping_ = false;
  int idle_ = 0;  // workers waiting for a job
  Counts counts_;
  // Last: joined before the rest goes. Room for a worker that has left the
  // pool but not yet ended beside each of the kMaxDerivations working ones.
  OwnedThreads threads_{2 * kMaxDerivations};
};

}  // namespace tavix::mediaweb
