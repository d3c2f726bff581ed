// The keyboard and pointer as the key features see them: global key grabs
// for the panel hotkeys, and, for the polling threads, the pointer, the
// window in front and injected key presses.
//
// Threads: HotkeyGrabs grabs and lets go on the main thread; the presses are
// taken by one other thread, the one that acts on them (so nothing sits
// between the key and that thread), and wake() is safe from any thread.
// InputDevice::open() is safe from any thread; the session it gives belongs
// to the thread that opened it (on X11 it is that thread's own display
// connection, and injected presses are let go by the server when it closes,
// so a session lives as long as its thread), except wake(), which any
// thread may call while the session lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

// Modifier bits of a grab: Ctrl 1, Alt 2, Shift 4, Win 8.
struct GrabOutcome {
  enum class Kind : std::uint8_t { Ok, Taken, Failed };
  Kind kind = Kind::Ok;
  std::string text;  // Failed: the system's text for the error
};

class HotkeyGrabs {
 public:
  virtual ~HotkeyGrabs() = default;
  // Grabs the chord (modifier bits, virtual-key code) under the id. Holding a
  // chord down does not repeat: only the first press is reported.
  virtual GrabOutcome grab(int id, std::uint8_t mods, std::uint32_t vk) = 0;
  // Lets the id's chord go; nothing when the id holds none.
  virtual void ungrab(int id) = 0;
  // The ids of the presses of grabbed chords that came in since the last
  // call, appended to `out` in the order of the presses. With `wait`, blocks
  // until at least one comes in or wake() is called (then `out` may stay
  // empty). One thread only calls it.
  virtual void take_presses(std::vector<int>& out, bool wait) = 0;
  // Ends a waiting take_presses(), or makes the next one return at once.
  virtual void wake() = 0;
};

struct PointerState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool left_down = false;
  friend bool operator==(const PointerState&, const PointerState&) = default;
};

enum class Foreground : std::uint8_t { None, Own, Other };

// What ends a poller's wait for the pointer: it moves (or turns the wheel),
// a button goes down or up, or nothing but a wake or the time limit.
enum class PointerActivity : std::uint8_t { None, Motion, Buttons };

class InputSession {
 public:
  virtual ~InputSession() = default;
  // The pointer in screen pixels and the left button; none when unreadable.
  virtual std::optional<PointerState> pointer() = 0;
  // The window in front: none, one of this process's, or another program's.
  virtual Foreground foreground() = 0;
  // Injects one key event by virtual-key code.
  virtual void key(std::uint32_t vk, bool down) = 0;
  // For a poller with nothing in progress: blocks until the pointer does
  // what `what` names, wake() is called or `limit` has passed; returns at
  // once when that activity came in since pointer() was last asked. True
  // when the whole limit passed with nothing (the next look is due now). A
  // session that cannot watch the pointer returns false at once, and the
  // poller keeps its regular passes.
  virtual bool wait_for_pointer(PointerActivity what, std::chrono::milliseconds limit) {
    (void)what;
    (void)limit;
    return false;
  }
  // Ends a wait_for_pointer() in progress, or makes the next one return at
  // once. Safe from any thread.
  virtual void wake() {}
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // A session for the calling thread.
  virtual Result<std::unique_ptr<InputSession>> open() = 0;
};

}  // namespace tavix::platform
