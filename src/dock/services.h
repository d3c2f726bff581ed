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
#include "platform/runtime.h"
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

// A Scheduler on a task runtime's timers: one timer thread for every timer,
// fn run on the runtime's workers. A timer the runtime refuses is logged.
class RuntimeScheduler final : public Scheduler {
 public:
  explicit RuntimeScheduler(platform::TaskRuntime& runtime) : runtime_(runtime) {}
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;

 private:
  platform::TaskRuntime& runtime_;
};

// settings.json: the stored dock placement.
struct PlacementStore {
  std::function<DockSettings()> load;
  std::function<Status(const DockSettings&)> save;
};

}  // namespace tavix::dock
