// A drag source for tests: the button state is set by the test, windows
// are the labels it lists, and a drag stays open until the test ends it.
//
// Threads: one lock; begin() may be called from any thread in tests.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_drag.h"

namespace tavix::platform {

class FakeFileDrag final : public FileDragSource {
 public:
  void set_button(bool down);
  void add_window(std::string label);
  // The next drag fails to start with this text.
  void fail_next(std::string error);
  // Ends the open drag (a drop or a cancel).
  void finish();
  // The label and paths of the last drag begun.
  std::optional<std::pair<std::string, std::vector<std::string>>> last() const;
  bool open() const;

  bool left_button_down() override;
  Status can_drag_from(std::string_view label) override;
  void begin(std::string_view label, std::vector<std::string> paths, std::function<void(Status)> ended) override;

 private:
  mutable std::mutex mu_;
  bool down_ = false;
  std::vector<std::string> windows_;
  std::optional<std::string> fail_;
  std::optional<std::pair<std::string, std::vector<std::string>>> last_;
  std::function<void(Status)> ended_;
};

}  // namespace tavix::platform
