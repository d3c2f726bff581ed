// Test fakes of the key ports: grabs kept in a table (with chords "another
// program" holds), and an input device whose pointer and window in front a
// test scripts and whose injected keys it reads back.
//
// Threads: every method is safe from any thread (one lock each); the
// scripts run on the caller's thread, outside the lock. A press waits in the
// grabs' queue for the thread that takes them, as a key event waits in the
// X connection.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/keys.h"

namespace tavix::platform {

class FakeHotkeyGrabs : public HotkeyGrabs {
 public:
  GrabOutcome grab(int id, std::uint8_t mods, std::uint32_t vk) override;
  void ungrab(int id) override;
  void take_presses(std::vector<int>& out, bool wait) override;
  void wake() override;

  // Another program holds this chord: grabbing it is Taken.
  void hold_elsewhere(std::uint8_t mods, std::uint32_t vk);
  // The next grab fails with this text.
  void fail_next(std::string text);
  // A press of whatever chord is grabbed under id (nothing when none is).
  void press(int id);
  // id -> {mods, vk} of what is grabbed now.
  std::map<int, std::pair<std::uint8_t, std::uint32_t>> grabbed() const;
  std::vector<std::string> log() const;  // "grab 3357 2/86", "ungrab 3357"

 private:
  mutable std::mutex mu_;
  std::map<int, std::pair<std::uint8_t, std::uint32_t>> grabbed_;
  std::set<std::pair<std::uint8_t, std::uint32_t>> elsewhere_;
  std::optional<std::string> fail_next_;
  std::condition_variable cv_;
  std::vector<int> presses_;
  bool woken_ = false;
  std::vector<std::string> log_;
};

// What the pointer and the front window are at one moment.
struct InputFrame {
  std::optional<PointerState> pointer;
  Foreground foreground = Foreground::Other;
};

class FakeInputDevice : public InputDevice {
 public:
  using Script = std::function<InputFrame()>;
  explicit FakeInputDevice(Script script = {}) : script_(std::move(script)) {}

  Result<std::unique_ptr<InputSession>> open() override;

  void set_script(Script s);
  void fail_open(std::string text);
  // Injected keys in order: "+17" down, "-17" up.
  std::vector<std::string> keys() const;
  // Codes held down now, in the order they went down.
  std::vector<std::uint32_t> held() const;
  void clear_keys();

  // Used by the sessions.
  InputFrame frame();
  void inject(std::uint32_t vk, bool down);

 private:
  mutable std::mutex mu_;
  Script script_;
  std::optional<std::string> fail_open_;
  std::vector<std::string> keys_;
  std::vector<std::uint32_t> held_;
};

}  // namespace tavix::platform
