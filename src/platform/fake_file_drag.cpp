/*
 * Keeps a drag open by storing the callback given to begin() until finish() takes it out and
 * reports success. Callbacks run outside the lock, so they may call back into this object.
 */
#include "platform/fake_file_drag.h"

#include <algorithm>

namespace tavix::platform {

void FakeFileDrag::set_button(bool down) {
  std::lock_guard lk(mu_);
  down_ = down;
}

void FakeFileDrag::add_window(std::string label) {
  std::lock_guard lk(mu_);
  windows_.push_back(std::move(label));
}

void FakeFileDrag::fail_next(std::string error) {
  std::lock_guard lk(mu_);
  fail_ = std::move(error);
}

void FakeFileDrag::finish() {
  std::function<void(Status)> fn;
  {
    std::lock_guard lk(mu_);
    fn = std::move(ended_);
    // A moved-from function has an unspecified value; clearing it makes open() false and a second
    // finish() do nothing.
    ended_ = nullptr;
  }
  if (fn) fn(Status{});
}

std::optional<std::pair<std::string, std::vector<std::string>>> FakeFileDrag::last() const {
  std::lock_guard lk(mu_);
  return last_;
}

bool FakeFileDrag::open() const {
  std::lock_guard lk(mu_);
  return static_cast<bool>(ended_);
}

bool FakeFileDrag::left_button_down() {
  std::lock_guard lk(mu_);
  return down_;
}

Status FakeFileDrag::can_drag_from(std::string_view label) {
  std::lock_guard lk(mu_);
  if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
    return err("window not found: " + std::string(label));
  return {};
}

void FakeFileDrag::begin(std::string_view label, std::vector<std::string> paths, std::function<void(Status)> ended) {
  std::unique_lock lk(mu_);
  // Recorded before the failure check, so last() also shows a drag that failed to start.
  last_ = std::make_pair(std::string(label), paths);
  if (fail_) {
    std::string e = std::move(*fail_);
    fail_.reset();
    // On failure the callback runs on the caller's thread before begin() returns, and no drag
    // becomes open.
    lk.unlock();
    ended(err(std::move(e)));
    return;
  }
  ended_ = std::move(ended);
}

}  // namespace tavix::platform
