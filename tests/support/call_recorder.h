// Records the answers a page call receives, for dispatcher tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"

namespace tavix::testing {

class CallRecorder {
 public:
  struct Answer {
    bool ok;
    std::string json;
  };

  // A call whose responder records here.
  platform::CommandCall call(std::string name, std::string payload = "{}", std::string window = "dock") {
    platform::CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.window_label = std::move(window);
    auto self = state_;
    c.respond = [self](bool ok, std::string json) {
      std::lock_guard lk(self->mu);
      self->answers.push_back({ok, std::move(json)});
      self->cv.notify_all();
    };
    return c;
  }

  std::vector<Answer> answers() const {
    std::lock_guard lk(state_->mu);
    return state_->answers;
  }

  // Waits (bounded) until n answers have arrived; the answers so far.
  std::vector<Answer> wait_for(size_t n) const {
    std::unique_lock lk(state_->mu);
    state_->cv.wait_for(lk, std::chrono::seconds(10), [&] { return state_->answers.size() >= n; });
    return state_->answers;
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavix::testing
