// What the dock bar needs from the desktop besides the application bar and
// the webview shell: the monitors, the window looks the desktop draws
// (backdrop, corners, stacking), timers, and the stored preferences and
// placement. The GTK/X11 versions live in platform/gtk; tests pass fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "dock/geometry.h"
#include "platform/monitors.h"
#include "platform/window_look.h"
#include "records/dock.h"
#include "records/prefs.h"

namespace tavix::dock {

using platform::MonitorSource;
using platform::WindowLook;

// Short timers: fn runs once on some thread after the delay. fn only posts
// to the main thread; it touches no window itself.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// A Scheduler of detached threads that sleep and run.
class ThreadScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;
};

// settings.json: the stored dock placement.
struct PlacementStore {
  std::function<DockSettings()> load;
  std::function<Status(const DockSettings&)> save;
};

}  // namespace tavix::dock
