// Bringing another program's window to the front and typing Ctrl+V into it,
// for pasting a clipboard entry where the user was. Each paste opens a
// session of its own (on X a display connection of its own, so the paste
// thread never touches the toolkit's) and closes it when done.
//
// Threads: open() is safe from any thread; a session belongs to the thread
// that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace tavix::platform {

class PasteSession {
 public:
  virtual ~PasteSession() = default;
  // Whether the id still names a window.
  virtual bool window_exists(std::uint64_t window) = 0;
  // The window the desktop calls active; none when it names none.
  virtual std::optional<std::uint64_t> active_window() = 0;
  // Asks the window manager to activate the window and raises it.
  virtual void activate(std::uint64_t window) = 0;
  // Control down, V down, V up, Control up, as synthesised input.
  virtual void type_ctrl_v() = 0;
};

class PasteInput {
 public:
  virtual ~PasteInput() = default;
  // A new session; none when the display cannot be reached.
  virtual std::unique_ptr<PasteSession> open() = 0;
};

}  // namespace tavix::platform
