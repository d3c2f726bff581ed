// What the desktop says happened, as one listener list: the work area
// changed, a window went full screen or the stacking changed, the monitors
// changed, a window's scale changed, the window manager was replaced, the
// dock window is being destroyed.
//
// Threads: the platform layer publishes on the main thread; listeners join
// during start-up (before the first publish) and run on the main thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::platform {

enum class DesktopEventKind {
  WorkAreaChanged,     // reserved areas changed (another bar, the work area)
  StackingChanged,     // the active window or the stacking order changed
  DisplayChanged,      // monitors added, removed or resized
  ScaleChanged,        // the scale of window `label` changed
  WindowManagerReset,  // a new window manager forgot every reservation
  WindowDestroyed,     // window `label` is being destroyed
};

struct DesktopEvent {
  DesktopEventKind kind;
  std::string label;  // ScaleChanged, WindowDestroyed
};

class DesktopEvents {
 public:
  using Listener = std::function<void(const DesktopEvent&)>;
  void listen(Listener l) { listeners_.push_back(std::move(l)); }
  void publish(const DesktopEvent& e) const {
    for (const auto& l : listeners_) l(e);
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace tavix::platform
