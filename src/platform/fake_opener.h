// An opener that only records what it was asked, in order.
//
// Threads: any; the record has a lock of its own.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/opener.h"

namespace tavix::platform {

class FakeOpener final : public Opener {
 public:
  // {"open" or "reveal", the text as passed}
  using Call = std::pair<std::string, std::string>;

  void open(std::string_view target) override { record("open", target); }
  void reveal(std::string_view path) override { record("reveal", path); }

  std::vector<Call> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void record(const char* what, std::string_view text) {
    std::lock_guard lk(mu_);
    calls_.emplace_back(what, std::string(text));
  }
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace tavix::platform
