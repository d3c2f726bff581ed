// The brake on password guessing at the media web login. Each derivation
// takes 19 MiB and a noticeable slice of a core, and a short password falls
// to guessing, so:
//   - derivations run on the pool this brake owns (derivation_pool.h), at
//     most kMaxDerivations at once, served address by address with the
//     addresses that failed least first;
//   - after kFreeFailures failures in a row from one peer address, that
//     address is in its wait: kFirstWait from the moment its last failure
//     was answered, doubling with each further failure up to kMaxWait. A
//     login from an address in its wait is refused at once, unchecked; it
//     is not a failure and does not lengthen the wait;
//   - a success forgets the address, and so does a quiet kForgetAfter since
//     its last failure; at most kMaxPeers addresses are remembered (the one
//     idle longest is forgotten first);
//   - one login at a time from each address (its turn), so attempts sent
//     side by side see the failures of those before them, and at most one
//     check per address waits for the pool.
// The answers keep their form: this only refuses or delays them.
//
// Threads: every member is safe from any thread. The lock guards the
// addresses taking their turn and the address table, and is never held
// while waiting for a turn's end or deriving. Times are the login clock's
// (injected in tests); a turn's deadline is the steady clock's, since it is
// waited for on a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "mediaweb/derivation_pool.h"

namespace tavix::mediaweb {

inline constexpr std::uint32_t kFreeFailures = 5;
inline constexpr std::chrono::milliseconds kFirstWait{800};
inline constexpr std::chrono::milliseconds kMaxWait{30000};
inline constexpr std::chrono::minutes kForgetAfter{15};
inline constexpr std::size_t kMaxPeers = 4096;

class LoginThrottle {
 public:
  using time_point = Clock::time_point;

  // How much of its wait the address still owes at `now`; zero when it may
  // try.
  std::chrono::milliseconds wait_left(const std::string& peer, time_point now) const;
  // The address's failures in a row, not counting those forgotten by `now`.
  std::uint32_t failures(const std::string& peer, time_point now) const;
  // One more failure, answered at `answered`: from then runs the wait a
  // kFreeFailures-th or later failure brings.
  void failed(const std::string& peer, time_point answered);
  void succeeded(const std::string& peer);
  std::size_t peers() const;

  // The wait that `failures` failures in a row bring: none up to
  // kFreeFailures - 1, then kFirstWait doubled per further failure, at most
  // kMaxWait.
  static std::chrono::milliseconds wait_after(std::uint32_t failures);

  // Holds the turn of one address while it lives: a second login from the
  // same address waits here until the first has been checked, at most until
  // `deadline`; held() tells whether the turn was had.
  class Turn {
   public:
    Turn(LoginThrottle& t, std::string peer, std::chrono::steady_clock::time_point deadline);
    ~Turn();  // release()
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool held() const { return held_; }
    // Lets the next login from the address go on; idempotent.
    void release();

   private:
    LoginThrottle& t_;
    std::string peer_;
    bool held_ = false;
  };

  DerivationPool& derivations() { return pool_; }

 private:
  struct Peer {
    std::uint32_t failures = 0;
    time_point last{};          // when the last failure was answered
    std::uint64_t touched = 0;  // order of the last failure
  };
  // The address's entry unless forgotten by `now`.
  const Peer* find_locked(const std::string& peer, time_point now) const;

  mutable std::mutex mu_;
  std::condition_variable turn_free_;
  std::unordered_set<std::string> taking_turns_;
  std::uint64_t tick_ = 0;
  std::unordered_map<std::string, Peer> peers_;
  // Last: its workers end before the rest goes.
  DerivationPool pool_;
};

}  // namespace tavix::mediaweb
