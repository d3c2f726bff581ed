/*
 * Keeps window state in memory for tests, under one mutex, and answers queries from it. The
 * setters that take a Status check the label with the shell first, so an unknown window changes
 * nothing; the plain test setters accept any label. Calls into the shell are made without mu_
 * held, so the shell's work never runs inside this lock.
 */
#include "platform/fake_window_control.h"

#include <algorithm>

namespace tavix::platform {

Status FakeWindowControl::set_skip_taskbar(std::string_view label, bool skip) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  // Recorded only after the label check, so a refused call leaves no entry in the shell's list.
  shell_.record(std::string("skip-taskbar ") + std::string(label) + (skip ? " on" : " off"));
  std::lock_guard lk(mu_);
  skip_[std::string(label)] = skip;
  return {};
}

bool FakeWindowControl::has_focus(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = focus_.find(label);
  return it != focus_.end() && it->second;
}

std::optional<std::uint64_t> FakeWindowControl::native_id(std::string_view label) {
  auto made = shell_.created();
  auto it = std::find(made.begin(), made.end(), label);
  // Being listed as created is not enough: a label the shell no longer has gets no id.
  if (it == made.end() || !shell_.has_window(label)) return std::nullopt;
  // The third label created sits at index 2 and gets id 3; 0 is never returned.
  return static_cast<std::uint64_t>(it - made.begin()) + 1;
}

std::optional<std::uint64_t> FakeWindowControl::active_window() {
  std::optional<std::string> a;
  {
    // Copies the label out and releases the lock before native_id() asks the shell.
    std::lock_guard lk(mu_);
    a = active_;
  }
  if (!a) return std::nullopt;
  return native_id(*a);
}

std::optional<std::pair<int, int>> FakeWindowControl::inner_size(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = inner_.find(label);
  if (it == inner_.end()) return std::nullopt;
  return it->second;
}

Status FakeWindowControl::set_keep_above(std::string_view label, bool above) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  shell_.record(std::string("keep-above ") + std::string(label) + (above ? " on" : " off"));
  std::lock_guard lk(mu_);
  above_[std::string(label)] = above;
  return {};
}

// Unlike the other two checked setters this records nothing in the shell; a test sees the change
// through is_maximized().
Status FakeWindowControl::set_maximized(std::string_view label, bool maximized) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  std::lock_guard lk(mu_);
  maximized_[std::string(label)] = maximized;
  return {};
}

bool FakeWindowControl::is_maximized(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = maximized_.find(label);
  return it != maximized_.end() && it->second;
}

bool FakeWindowControl::is_keep_above(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = above_.find(label);
  return it != above_.end() && it->second;
}

std::optional<std::pair<int, int>> FakeWindowControl::pointer_position() {
  std::lock_guard lk(mu_);
  return pointer_;
}

void FakeWindowControl::set_pointer(std::optional<std::pair<int, int>> at) {
  std::lock_guard lk(mu_);
  pointer_ = at;
}

void FakeWindowControl::set_focus(std::string label, bool focused) {
  std::lock_guard lk(mu_);
  focus_[std::move(label)] = focused;
}

void FakeWindowControl::set_active(std::optional<std::string> label) {
  std::lock_guard lk(mu_);
  active_ = std::move(label);
}

void FakeWindowControl::set_inner_size(std::string label, std::pair<int, int> size) {
  std::lock_guard lk(mu_);
  inner_[std::move(label)] = size;
}

bool FakeWindowControl::skip_taskbar(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = skip_.find(label);
  // A label without an entry counts as skipped, whereas the other flags read false until set.
  return it == skip_.end() || it->second;
}

}  // namespace tavix::platform
