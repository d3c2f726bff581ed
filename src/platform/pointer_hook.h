// The program's one pointer hook: wheel notches on the whole screen, asked
// of the edge features before any window sees them; the presses and
// releases of the left, middle and right buttons, for the context and
// select menus.
//
// A button is only held back from other programs while a grab of ours is
// set for it (set_button_grab): its presses then come through the grab,
// frozen until the callback answers, and the answer swallows the press
// (and its release) or hands it on. Every other press and release is only
// watched (XInput 2 raw events on the root window, which arrive whatever
// another client grabs); their answer is ignored. A grabbed press and its
// raw twin are reported once.
//
// Threads: the hook runs on its own thread "dock-ctx-hook" with its own
// display connection. wheel() is called there while the pointer is frozen,
// so it must answer from atomics alone; active() is called there between
// events whenever the foreground window or its geometry changed. start(),
// quit() and stop() belong to the main thread; quit() does not wait, stop()
// waits for the thread until LoopThread::kDestroyWait. button() and grab()
// are called on the hook thread too, button() with the pointer frozen for a
// grabbed press: it answers at once (atomics, a try-lock, the window facts
// it is handed). set_button_grab() may be called from any thread; the hook
// thread takes or drops the grab and reports it through grab().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/window_facts.h"
#include "records/dock.h"

namespace tavix::platform {

// One press or release of button 1 (left), 2 (middle) or 3 (right).
struct ButtonEvent {
  std::uint8_t button = 0;
  bool press = false;
  std::int32_t x = 0, y = 0;  // the pointer, screen pixels
  std::uint32_t time = 0;     // the event's server time, milliseconds
  bool injected = false;      // from an XTest device (a synthetic click)
  // A press that came through our grab: the answer decides it.
  bool grabbed = false;
  // Set for a grabbed press: gives the server the answer at once, before
  // the callback returns, which then answers nothing more (its return value
  // is not used). A callback whose answer is already known without the
  // slower window questions frees the pointer before asking them.
  std::function<void(bool take)> answer;
};

struct PointerHookDeps {
  // true swallows the notch; false hands it to the window under the pointer.
  std::function<bool(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta)> wheel;
  // The foreground window: present, a shell window (desktop or panel), its
  // rectangle.
  std::function<void(bool present, bool shell, const tavix::Rect& r)> active;
  // A button event; for a grabbed press true swallows it (and its release),
  // false hands it to the window under the pointer (or ev.answer says so
  // earlier). `facts` answers questions about windows on the hook's own
  // connection, during the call.
  std::function<bool(const ButtonEvent& ev, WindowTree& facts)> button;
  // A grab of ours on `button` was taken (held) or dropped; a refused grab
  // (another client holds one) reports held false.
  std::function<void(std::uint8_t button, bool held)> grab;
};

class PointerHook {
 public:
  virtual ~PointerHook() = default;
  virtual void start(PointerHookDeps deps) = 0;
  // Asks for a passive grab of `button` (any modifiers, synchronous) on the
  // root window, or for its end. Before start() the wish is kept and taken
  // once the hook runs.
  virtual void set_button_grab(std::uint8_t button, bool on) = 0;
  // Window facts on a connection of their own, for the calling thread (a
  // worker that asks outside the hook); null when the display cannot be had.
  virtual std::unique_ptr<WindowTree> open_window_tree() = 0;
  // Asks the hook's loop to end (once; a later call does nothing).
  virtual void quit() = 0;
  // quit(), then waits for the hook's thread to end.
  virtual void stop() = 0;
};

}  // namespace tavix::platform
