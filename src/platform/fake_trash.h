// A trash that records what it was given and answers as told; with
// `move_to` set it really moves the path there (a test's stand-in bin).
//
// Threads: any; the record has a lock of its own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace tavix::platform {

class FakeTrash final : public Trash {
 public:
  TrashResult trash(const std::string& path) override {
    std::lock_guard lk(mu_);
    calls_.push_back(path);
    if (answer_.kind == TrashResult::Kind::Moved && !move_to_.empty()) {
      auto to = move_to_ / std::filesystem::path(path).filename();
      if (std::rename(path.c_str(), to.c_str()) != 0) return {TrashResult::Kind::Failed, 5};
    }
    return answer_;
  }

  void answer(TrashResult r) {
    std::lock_guard lk(mu_);
    answer_ = r;
  }
  void move_to(std::filesystem::path dir) {
    std::lock_guard lk(mu_);
    move_to_ = std::move(dir);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  TrashResult answer_;
  std::filesystem::path move_to_;
  std::vector<std::string> calls_;
};

}  // namespace tavix::platform
