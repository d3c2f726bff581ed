#include "mediaweb/throttle.h"

#include <algorithm>

namespace tavix::mediaweb {

std::chrono::milliseconds LoginThrottle::wait_for(const std::string& peer) const {
  std::lock_guard g(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.failures < kFreeFailures) return std::chrono::milliseconds(0);
  std::chrono::milliseconds w = kFirstWait;
  for (std::uint32_t i = kFreeFailures; i < it->second.failures && w < kMaxWait; ++i) w *= 2;
  return std::min(w, kMaxWait);
}

void LoginThrottle::failed(const std::string& peer) {
  std::lock_guard g(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    if (peers_.size() >= kMaxPeers) {
      auto oldest = std::min_element(peers_.begin(), peers_.end(),
                                     [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
      peers_.erase(oldest);
    }
    it = peers_.emplace(peer, Peer{}).first;
  }
  if (it->second.failures < UINT32_MAX) ++it->second.failures;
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

int LoginThrottle::most_running() const {
  std::lock_guard g(mu_);
  return most_;
}

LoginThrottle::Slot::Slot(LoginThrottle& t) : t_(t) {
  std::unique_lock g(t_.mu_);
  t_.slot_free_.wait(g, [this] { return t_.running_ < kMaxDerivations; });
  ++t_.running_;
  t_.most_ = std::max(t_.most_, t_.running_);
}

LoginThrottle::Slot::~Slot() {
  {
    std::lock_guard g(t_.mu_);
    --t_.running_;
  }
  t_.slot_free_.notify_one();
}

LoginThrottle::Turn::Turn(LoginThrottle& t, std::string peer) : t_(t), peer_(std::move(peer)) {
  std::unique_lock g(t_.mu_);
  t_.turn_free_.wait(g, [this] { return !t_.taking_turns_.contains(peer_); });
  t_.taking_turns_.insert(peer_);
}

LoginThrottle::Turn::~Turn() {
  {
    std::lock_guard g(t_.mu_);
    t_.taking_turns_.erase(peer_);
  }
  t_.turn_free_.notify_all();
}

}  // namespace tavix::mediaweb
