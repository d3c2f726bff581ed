// The on-screen card of the edge wheel: a dark card near the top of the
// monitor under the last wheel point with a title, the level in percent and
// a bar; for the volume also a strip of three round media buttons (previous,
// play or pause, next) that drive the media thread. It hides itself 1.2 s
// after the last change unless the pointer rests on it.
//
// Threads: Osd belongs to the volume thread "dock-edge-run", which makes the
// windows, feeds it the strip's events, the posted shows and redraws, and
// the timer ticks, and destroys the windows at its end. Other threads only
// read OsdState (each field its own atomic value, no lock) and post to the
// volume thread's mailbox: osd_post() (the brightness thread) and a redraw
// (the media thread, while the card is visible).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "edge/mailbox.h"
#include "edge/scroll_state.h"
#include "core/clock.h"
#include "platform/osd.h"

namespace tavix::edge {

inline constexpr std::chrono::milliseconds kOsdHideAfter{1200};
// The volume thread's mailbox kinds for the card.
inline constexpr std::uint32_t kOsdShow = 0x8002, kOsdRedraw = 0x8004;

struct OsdState {
  std::atomic<std::uint64_t> card{0}, buttons{0};  // window ids, 0: none
  std::atomic<bool> brightness_mode{false};
  std::atomic<std::int32_t> level{0};
  std::atomic<bool> buttons_shown{false};
  std::atomic<bool> visible{false};
  std::atomic<std::int32_t> hover{-1}, pressed{-1};
  std::atomic<std::uint32_t> dpi{96};
  std::atomic<bool> tracking{false};
};

// Posts a show to the volume thread when the card exists (brightness or
// volume, and the level); a missing mailbox drops it.
void osd_post(const OsdState& st, Mailbox* volume_box, bool brightness, std::int32_t level);
// The show a mailbox entry carries.
struct OsdShow {
  bool brightness = false;
  std::int32_t level = 0;
};
OsdShow osd_show_of(std::int64_t arg);

struct OsdDeps {
  OsdState* state = nullptr;
  const ScrollState* scroll = nullptr;  // the last wheel point and the monitors
  platform::OsdDisplay* display = nullptr;
  Clock* clock = nullptr;
  // The media playing state: 0 nothing, 1 playing, 2 paused or stopped.
  std::function<std::uint32_t()> play_state;
  // Sends a transport command to the media thread (0 previous, 1 play or
  // pause, 2 next).
  std::function<void(int)> command;
};

class Osd {
 public:
  explicit Osd(OsdDeps deps);

  // Makes both windows (hidden); the error text when there is no card.
  std::optional<std::string> create_osd_windows();
  void destroy_osd_window();

  // A new level to show (brightness or volume): drawn, placed, shown, and
  // hidden again 1.2 s later.
  void show(bool brightness, std::int32_t level);
  // The playing state changed: drawn again in place, never shown.
  void redraw();
  // What the strip's pointer did.
  void on_strip(const platform::OsdInput& in);
  // When the hide check is due (none: no timer runs), and the check itself
  // when that time has come.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  void tick();

  std::optional<std::string> render_osd(bool brightness, std::int32_t level);
  std::optional<std::string> render_osd_buttons();

 private:
  void restart_timer() { deadline_ = deps_.clock->now() + kOsdHideAfter; }
  void show_strip_if_drawn();
  void hide_check();
  void redraw_buttons();

  OsdDeps deps_;
  OsdState& st_;
  platform::OsdDisplay& dpy_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace tavix::edge
