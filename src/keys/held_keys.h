// What the two pollers share: injecting through their thread's input
// session, and the chord they hold, let go on every way out of the thread.
//
// Threads: each object belongs to one poller thread.
#pragma once

#include "hotkey/chord.h"
#include "platform/keys.h"

namespace tavix::keys {

// Injected key events go to the session of the poller's thread.
class SessionSink : public hotkey::KeySink {
 public:
  explicit SessionSink(platform::InputSession& s) : s_(s) {}
  void key(uint32_t vk, bool down) override { s_.key(vk, down); }

 private:
  platform::InputSession& s_;
};

// A held chord that is released when its holder goes, whatever way the
// thread leaves (a normal stop or an exception).
class HeldGuard {
 public:
  explicit HeldGuard(hotkey::KeySink& sink) : sink_(sink) {}
  ~HeldGuard() { hotkey::release_chord_keys(held_, sink_); }
  HeldGuard(const HeldGuard&) = delete;
  HeldGuard& operator=(const HeldGuard&) = delete;

  bool held() const { return held_.held; }
  void press(const hotkey::ChordKeys& keys) {
    hotkey::press_keys(keys, sink_);
    held_ = {true, keys};
  }
  void release() { hotkey::release_chord_keys(held_, sink_); }

 private:
  hotkey::KeySink& sink_;
  hotkey::HeldChord held_;
};

}  // namespace tavix::keys
