// A paste target for tests: a window that comes to the front after a given
// number of activation requests (or never), or that has been closed.
//
// Threads: the shared record is behind one lock; sessions may live on any
// thread and outlive the fake.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/paste_input.h"

namespace tavix::platform {

class FakePasteInput final : public PasteInput {
 public:
  struct Record {
    std::mutex mu;
    std::optional<std::uint64_t> active;
    std::vector<std::uint64_t> existing;
    int front_after = 1;  // activations until the target is in front; 0: never
    int activations = 0;
    int ctrl_v = 0;
    int sessions = 0;
  };

  FakePasteInput() : rec_(std::make_shared<Record>()) {}
  std::shared_ptr<Record> record() const { return rec_; }
  std::unique_ptr<PasteSession> open() override;

 private:
  std::shared_ptr<Record> rec_;
};

}  // namespace tavix::platform
