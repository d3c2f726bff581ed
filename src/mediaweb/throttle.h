// The brake on password guessing at the media web login. Each derivation
// takes 19 MiB and a noticeable slice of a core, and a short password falls
// to guessing, so:
//   - at most kMaxDerivations derivations run at once; further logins queue;
//   - after kFreeFailures consecutive failures from one peer address, its
//     next attempt first waits kFirstWait before its password is checked,
//     and each further failure doubles that wait, up to kMaxWait;
//   - a success forgets the address; at most kMaxPeers addresses are
//     remembered (the one idle longest is forgotten first);
//   - one login at a time from each address, so attempts sent side by side
//     owe the same waits as attempts sent one after another (each would
//     otherwise read the wait before any of the others had failed).
// The answers keep their form: this only delays them.
//
// Threads: every member is safe from any thread. The lock guards the slot
// count, the addresses taking their turn and the address table, and is never
// held while waiting out a delay or deriving.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>


namespace tavix::mediaweb {

inline constexpr int kMaxDerivations = 2;
inline constexpr std::uint32_t kFreeFailures = 5;
inline constexpr std::chrono::milliseconds kFirstWait{800};
inline constexpr std::chrono::milliseconds kMaxWait{30000};
inline constexpr std::size_t kMaxPeers = 4096;

class LoginThrottle {
 public:
  // The wait owed before a check from this address: none until
  // kFreeFailures failures in a row, then kFirstWait doubled per further
  // failure, at most kMaxWait.
  std::chrono::milliseconds wait_for(const std::string& peer) const;
  void failed(const std::string& peer);
  void succeeded(const std::string& peer);
  std::size_t peers() const;

  // Holds one of the derivation slots while it lives.
  class Slot {
   public:
    explicit Slot(LoginThrottle& t);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    LoginThrottle& t_;
  };

  // Holds the turn of one address while it lives: a second login from the
  // same address waits here until the first has been answered.
  class Turn {
   public:
    Turn(LoginThrottle& t, std::string peer);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    LoginThrottle& t_;
    std::string peer_;
  };

  // The most derivations seen running at once.
  int most_running() const;

 private:
  struct Peer {
    std::uint32_t failures = 0;
    std::uint64_t touched = 0;  // order of the last failure
  };
  mutable std::mutex mu_;
  std::condition_variable slot_free_;
  std::condition_variable turn_free_;
  std::unordered_set<std::string> taking_turns_;
  int running_ = 0;
  int most_ = 0;
  std::uint64_t tick_ = 0;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace tavix::mediaweb
