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
#include "platform/runtime.h"
#include "records/dock.h"
#include "records/prefs.h"

namespace tavix::dock {

// The monitors in snapshot order: the one at (0, 0) first, then the others
// in the desktop's order. Fresh on every call on the main thread; from
// another thread, implementations may give the last snapshot taken on it.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  virtual std::vector<MonitorSnap> list() = 0;
  // The DPI of the monitor nearest to the point; 96 when unknown.
  virtual std::uint32_t dpi_at_point(std::int32_t x, std::int32_t y) = 0;
};

// Window looks (main thread).
class WindowLook {
 public:
  virtual ~WindowLook() = default;
  // Gives the window its backdrop; the result number is only logged.
  virtual long apply_backdrop(const std::string& label, bool light, std::uint32_t tint, bool clear) = 0;
  // Rounded or square corners; false when the desktop refused.
  virtual bool set_corners(const std::string& label, bool round) = 0;
  // Whether the desktop's theme for the window is light; none when unknown.
  virtual std::optional<bool> system_light(const std::string& label) = 0;
  // Raises the window above ordinary and kept-above windows.
  virtual void set_topmost(const std::string& label) = 0;
};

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
