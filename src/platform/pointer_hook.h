// The program's one pointer hook: wheel notches on the whole screen, asked
// of the edge features before any window sees them.
//
// Threads: the hook runs on its own thread "dock-ctx-hook" with its own
// display connection. wheel() is called there while the pointer is frozen,
// so it must answer from atomics alone; active() is called there between
// events whenever the foreground window or its geometry changed. start(),
// quit() and stop() belong to the main thread; quit() does not wait, stop()
// waits for the thread until LoopThread::kDestroyWait.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result.h"
#include "records/dock.h"

namespace tavix::platform {

struct PointerHookDeps {
  // true swallows the notch; false hands it to the window under the pointer.
  std::function<bool(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta)> wheel;
  // The foreground window: present, a shell window (desktop or panel), its
  // rectangle.
  std::function<void(bool present, bool shell, const tavix::Rect& r)> active;
};

class PointerHook {
 public:
  virtual ~PointerHook() = default;
  virtual void start(PointerHookDeps deps) = 0;
  // Asks the hook's loop to end (once; a later call does nothing).
  virtual void quit() = 0;
  // quit(), then waits for the hook's thread to end.
  virtual void stop() = 0;
};

}  // namespace tavix::platform
