// The keyboard and pointer as the key features see them: global key grabs
// for the panel hotkeys, and, for the polling threads, the pointer, the
// window in front and injected key presses.
//
// Threads: HotkeyGrabs is a main-thread object (grab, ungrab and the press
// handler all run there). InputDevice::open() is safe from any thread; the
// session it gives belongs to the thread that opened it (on X11 it is that
// thread's own display connection, and injected presses are let go by the
// server when it closes, so a session lives as long as its thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
  // Where presses of grabbed chords go, with the id; set once before grabbing.
  virtual void set_press_handler(std::function<void(int id)> handler) = 0;
};

struct PointerState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool left_down = false;
  friend bool operator==(const PointerState&, const PointerState&) = default;
};

enum class Foreground : std::uint8_t { None, Own, Other };

class InputSession {
 public:
  virtual ~InputSession() = default;
  // The pointer in screen pixels and the left button; none when unreadable.
  virtual std::optional<PointerState> pointer() = 0;
  // The window in front: none, one of this process's, or another program's.
  virtual Foreground foreground() = 0;
  // Injects one key event by virtual-key code.
  virtual void key(std::uint32_t vk, bool down) = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // A session for the calling thread.
  virtual Result<std::unique_ptr<InputSession>> open() = 0;
};

}  // namespace tavix::platform
