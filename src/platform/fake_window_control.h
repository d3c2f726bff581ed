// A WindowControl for tests: per-label state a test sets, and the calls
// written into the fake shell's call list ("skip-taskbar search on"), so a
// test sees them in order with the shell's own calls.
//
// Threads: as FakeShell (one lock).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/fake_shell.h"
#include "platform/window_control.h"

namespace tavix::platform {

class FakeWindowControl final : public WindowControl {
 public:
  explicit FakeWindowControl(FakeShell& shell) : shell_(shell) {}

  Status set_skip_taskbar(std::string_view label, bool skip) override;
  bool has_focus(std::string_view label) override;
  std::optional<std::uint64_t> native_id(std::string_view label) override;
  std::optional<std::uint64_t> active_window() override;
  std::optional<std::pair<int, int>> inner_size(std::string_view label) override;
  Status set_keep_above(std::string_view label, bool above) override;
  Status set_maximized(std::string_view label, bool maximized) override;
  bool is_maximized(std::string_view label) override;
  bool is_keep_above(std::string_view label) override;
  std::optional<std::pair<int, int>> pointer_position() override;

  // Test controls. Ids are the window's creation index + 1 in the shell.
  void set_focus(std::string label, bool focused);
  void set_active(std::optional<std::string> label);  // none: no active window
  void set_inner_size(std::string label, std::pair<int, int> size);
  bool skip_taskbar(std::string_view label) const;    // true until turned off
  void set_pointer(std::optional<std::pair<int, int>> at);

 private:
  FakeShell& shell_;
  mutable std::mutex mu_;
  std::map<std::string, bool, std::less<>> focus_;
  std::map<std::string, bool, std::less<>> skip_;
  std::map<std::string, bool, std::less<>> maximized_;
  std::map<std::string, std::pair<int, int>, std::less<>> inner_;
  std::optional<std::string> active_;
  std::map<std::string, bool, std::less<>> above_;
  std::optional<std::pair<int, int>> pointer_;
};

}  // namespace tavix::platform
