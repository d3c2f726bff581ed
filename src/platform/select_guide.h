// What the select menu's keyboard guide reads of the desktop while its
// stack is shown: whether Alt (Alt_L or Alt_R) and Escape are held, where
// the pointer is, and the program in front (the root's _NET_ACTIVE_WINDOW
// and its _NET_WM_PID).
//
// keys() begins a pass; pointer() and active_pid() answer for the same
// pass. idle() says the stack is gone: until the next keys() the probe need
// not follow the desktop. wait_change() is the guide's sleep between passes.
//
// Threads: open() is called on the guide's thread, which then owns the
// probe and its X connection; nothing waits for the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavix::platform {

// Another program's XWarpPointer sends no motion event, so a probe asks for
// the pointer again at a pass this long after its last answer, however
// quiet the desktop.
inline constexpr std::chrono::milliseconds kGuidePointerRecheck{250};

class GuideProbe {
 public:
  virtual ~GuideProbe() = default;
  struct Keys {
    bool alt = false;
    bool esc = false;
  };
  virtual Keys keys() = 0;
  // Screen pixels; none when the pointer cannot be read.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> pointer() = 0;
  // The foreground window's process; 0 without a foreground window or pid.
  virtual std::uint32_t active_pid() = 0;
  // A short description of the foreground window for a log line.
  virtual std::string active_info() = 0;
  virtual void idle() {}
  // Sleeps up to `limit` until something the answers depend on may have
  // changed, or `wake_fd` is readable. True when it waited so; false at once
  // when this probe cannot tell (the guide then asks every pass).
  virtual bool wait_change(int wake_fd, std::chrono::milliseconds limit) {
    (void)wake_fd;
    (void)limit;
    return false;
  }
};

class GuideProbes {
 public:
  virtual ~GuideProbes() = default;
  // Null when the display cannot be had.
  virtual std::unique_ptr<GuideProbe> open() = 0;
};

}  // namespace tavix::platform
