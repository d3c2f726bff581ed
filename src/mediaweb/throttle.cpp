/*
 * Counts login failures per peer address, derives from them how long the address must wait, and
 * lets one login per address proceed at a time. failed() and succeeded() change the table, and
 * wait_left() and failures() read it through find_locked(), which ignores stale entries without
 * erasing them. Turns are a separate set under the same mutex.
 */
#include "mediaweb/throttle.h"

#include <algorithm>

namespace tavix::mediaweb {

std::chrono::milliseconds LoginThrottle::wait_after(std::uint32_t failures) {
  if (failures < kFreeFailures) return std::chrono::milliseconds(0);
  std::chrono::milliseconds w = kFirstWait;
  // 5 failures give 800 ms, 6 give 1600, 10 give 25600; 11 reach 51200 and are cut to 30000.
  // Stopping at kMaxWait also keeps a huge count from overflowing.
  for (std::uint32_t i = kFreeFailures; i < failures && w < kMaxWait; ++i) w *= 2;
  return std::min(w, kMaxWait);
}

// The caller holds mu_, and the pointer is good only while it does.
const LoginThrottle::Peer* LoginThrottle::find_locked(const std::string& peer, time_point now) const {
  auto it = peers_.find(peer);
  if (it == peers_.end() || now - it->second.last >= kForgetAfter) return nullptr;
  return &it->second;
}

std::chrono::milliseconds LoginThrottle::wait_left(const std::string& peer, time_point now) const {
  std::lock_guard g(mu_);
  const Peer* p = find_locked(peer, now);
  const std::chrono::milliseconds wait = p ? wait_after(p->failures) : std::chrono::milliseconds(0);
  if (wait.count() == 0) return wait;
  time_point free_at = p->last + wait;
  if (now >= free_at) return std::chrono::milliseconds(0);
  // Rounded up: a wait of a fraction of a millisecond is still a wait.
  return std::chrono::ceil<std::chrono::milliseconds>(free_at - now);
}

std::uint32_t LoginThrottle::failures(const std::string& peer, time_point now) const {
  std::lock_guard g(mu_);
  const Peer* p = find_locked(peer, now);
  return p ? p->failures : 0;
}

void LoginThrottle::failed(const std::string& peer, time_point answered) {
  std::lock_guard g(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    if (peers_.size() >= kMaxPeers) {
      auto oldest = std::min_element(peers_.begin(), peers_.end(),
                                     [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
      peers_.erase(oldest);
    }
    it = peers_.emplace(peer, Peer{}).first;
  } else if (answered - it->second.last >= kForgetAfter) {
    it->second.failures = 0;  // quiet long enough: a fresh start
  }
  // Stops at the maximum, since wrapping to 0 would lift the wait.
  if (it->second.failures < UINT32_MAX) ++it->second.failures;
  // Failures may be recorded out of order; the wait's start never moves back.
  it->second.last = std::max(it->second.last, answered);
  it->second.touched = ++tick_;
}

void LoginThrottle::succeeded(const std::string& peer) {
  std::lock_guard g(mu_);
  peers_.erase(peer);
}

std::size_t LoginThrottle::peers() const {
  std::lock_guard g(mu_);
  return peers_.size();
}

LoginThrottle::Turn::Turn(LoginThrottle& t, std::string peer, std::chrono::steady_clock::time_point deadline)
    : t_(t), peer_(std::move(peer)) {
  std::unique_lock g(t_.mu_);
  // The wait gives up mu_ while asleep and has it again for the insertion, so two woken logins
  // cannot both take the turn.
  held_ = t_.turn_free_.wait_until(g, deadline, [this] { return !t_.taking_turns_.contains(peer_); });
  if (held_) t_.taking_turns_.insert(peer_);
}

LoginThrottle::Turn::~Turn() { release(); }

void LoginThrottle::Turn::release() {
  // A turn that timed out must not erase the holder's entry.
  if (!held_) return;
  held_ = false;
  {
    std::lock_guard g(t_.mu_);
    t_.taking_turns_.erase(peer_);
  }
  // All addresses share this condition variable, so waking just one waiter could pick the wrong
  // address.
  t_.turn_free_.notify_all();
}

}  // namespace tavix::mediaweb
