// Dragging files out of one of the program's windows to another program
// (a file manager, a mail composer): the window named by its label becomes
// the drag source, offering the files as text/uri-list for copying only.
//
// Threads: left_button_down() and can_drag_from() are safe from any thread
// (they ask the main thread and wait). begin() runs on the main thread; `ended` is called
// there exactly once, when the drag is dropped or cancelled (success), or
// at once with the error when it cannot start.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

class FileDragSource {
 public:
  virtual ~FileDragSource() = default;
  // Whether the pointer's left button is held down now.
  virtual bool left_button_down() = 0;
  // Whether a window with this label exists to start a drag from.
  virtual Status can_drag_from(std::string_view label) = 0;
  virtual void begin(std::string_view label, std::vector<std::string> paths, std::function<void(Status)> ended) = 0;
};

}  // namespace tavix::platform
