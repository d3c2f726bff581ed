// The desktop's top-level windows from the top of the stacking order down,
// as one look: what the full-screen watch judges.
//
// Threads: WindowStack::snapshot() runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/dock.h"

namespace tavix::platform {

// One top-level window as the desktop reports it (physical pixels).
struct TopWindow {
  std::uint64_t id = 0;
  std::optional<tavix::Rect> rect;  // none when it could not be read
  bool visible = true;
  bool minimized = false;
  bool shell = false;               // the desktop or a panel/task bar of the desktop
  bool cloaked = false;             // present but not drawn
  bool fullscreen_state = false;    // the window asked the manager for full screen
  bool maximized = false;           // the manager keeps it maximised (either direction)
};

struct StackSnapshot {
  std::vector<TopWindow> windows;          // top first
  std::vector<std::uint64_t> own_windows;  // ids of the program windows asked about
};

class WindowStack {
 public:
  virtual ~WindowStack() = default;
  // None when the desktop could not be asked. `own_labels` names program
  // windows whose ids the answer lists in own_windows.
  virtual std::optional<StackSnapshot> snapshot(const std::vector<std::string>& own_labels) = 0;
};

}  // namespace tavix::platform
