// What the panels ask of the desktop about single windows beyond what the
// shell offers: the taskbar tab, keyboard focus, the window's id with the
// desktop and the active window, its inner size, keeping it above, and
// maximising; and where the pointer is. On X11 the taskbar tab is _NET_WM_STATE_SKIP_TASKBAR, the
// active window is the root's _NET_ACTIVE_WINDOW, and a move the shell
// started for a window (until the button is released) counts as focus.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tavix::platform {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // skip = true: no taskbar tab.
  virtual Status set_skip_taskbar(std::string_view label, bool skip) = 0;
  // The window holds the keyboard focus, or a move of it is under way.
  virtual bool has_focus(std::string_view label) = 0;
  // The window's id with the desktop (an X window id); none before it exists.
  virtual std::optional<std::uint64_t> native_id(std::string_view label) = 0;
  // The window the desktop calls active; none when it names none.
  virtual std::optional<std::uint64_t> active_window() = 0;
  // The inner (client) size, physical pixels.
  virtual std::optional<std::pair<int, int>> inner_size(std::string_view label) = 0;
  virtual Status set_keep_above(std::string_view label, bool above) = 0;
  virtual Status set_maximized(std::string_view label, bool maximized) = 0;
  virtual bool is_maximized(std::string_view label) = 0;
  // Whether the window is kept above others; false when unknown.
  virtual bool is_keep_above(std::string_view label) {
    (void)label;
    return false;
  }
  // Where the pointer is, physical pixels of the virtual screen; none when
  // the desktop does not say.
  virtual std::optional<std::pair<int, int>> pointer_position() { return std::nullopt; }
};

}  // namespace tavix::platform
