// The brake on password guessing at the media web login. Each derivation
// takes 19 MiB and a noticeable slice of a core, and a short password falls
// to guessing, so:
//   - at most kMaxDerivations derivations run at once; further logins queue;
//   - after kFreeFailures consecutive failures from one peer address, its
//     next attempt first waits kFirstWait before its password is checked,
//     and each further failure doubles that wait, up to kMaxWait;
//   - a success forgets the address; at most kMaxPeers addresses are
//     remembered (the one idle longest is forgotten first).
// The answers keep their form: this only delays them.
//
// Threads: every member is safe from any thread. The lock guards the slot
// count and the address table and is never held while waiting out a delay
// or deriving.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>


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

  // The most derivations seen running at once.
  int most_running() const;

 private:
  struct Peer {
    std::uint32_t failures = 0;
    std::uint64_t touched = 0;  // order of the last failure
  };
  mutable std::mutex mu_;
  std::condition_variable slot_free_;
  int running_ = 0;
  int most_ = 0;
  std::uint64_t tick_ = 0;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace tavix::mediaweb
