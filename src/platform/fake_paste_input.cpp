/*
 * Hands out sessions that all work on one shared record, so a test sets which windows exist and
 * reads back the counts of activations and pastes. Session calls hold the record's lock while they
 * read or change it.
 */
#include "platform/fake_paste_input.h"

#include <algorithm>

namespace tavix::platform {
namespace {

class FakeSession final : public PasteSession {
 public:
  explicit FakeSession(std::shared_ptr<FakePasteInput::Record> r) : r_(std::move(r)) {}
  bool window_exists(std::uint64_t w) override {
    std::lock_guard lk(r_->mu);
    return std::find(r_->existing.begin(), r_->existing.end(), w) != r_->existing.end();
  }
  std::optional<std::uint64_t> active_window() override {
    std::lock_guard lk(r_->mu);
    return r_->active;
  }
  void activate(std::uint64_t w) override {
    std::lock_guard lk(r_->mu);
    ++r_->activations;
    // With front_after at 2 the first request is only counted and the second makes w active; at 0
    // none does. The count runs across all sessions of the fake.
    if (r_->front_after > 0 && r_->activations >= r_->front_after) r_->active = w;
  }
  void type_ctrl_v() override {
    std::lock_guard lk(r_->mu);
    ++r_->ctrl_v;
  }

 private:
  // Shared ownership keeps the record alive for a session that outlives the fake.
  std::shared_ptr<FakePasteInput::Record> r_;
};

}  // namespace

std::unique_ptr<PasteSession> FakePasteInput::open() {
  {
    std::lock_guard lk(rec_->mu);
    ++rec_->sessions;
  }
  return std::make_unique<FakeSession>(rec_);
}

}  // namespace tavix::platform
