// Fakes of the dock's desktop services, shared by the dock tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_appbar.h"
#include "dock/bar.h"
#include "platform/fake_shell.h"

namespace tavix::dock::testing {

// An empty work area stands for the whole monitor, so tests without a task bar can leave it out.
inline MonitorSnap mon(Rect r, std::uint32_t dpi = 96, Rect work = {}) {
  MonitorSnap m;
  m.rect = r;
  m.work = work == Rect{} ? r : work;
  m.dpi = dpi;
  return m;
}

// Tests edit snap directly. Each list() call returns a fresh copy, so a change shows up at the
// next query, as after a real display change.
class FakeMonitors final : public MonitorSource {
 public:
  std::vector<MonitorSnap> snap;
  std::vector<MonitorSnap> list() override { return snap; }
  std::uint32_t dpi_at_point(std::int32_t x, std::int32_t y) override {
    auto i = platform::nearest_monitor(snap, x, y);
    // With no monitors there is no nearest one, and 96 DPI is used.
    return i ? snap[*i].dpi : 96;
  }
};

// Records each backdrop, corner and show or hide request in order, and answers with values the
// test sets beforehand.
class FakeLook final : public WindowLook {
 public:
  struct Applied {
    std::string label;
    bool light;
    std::uint32_t tint;
    bool clear;
  };
  std::vector<Applied> applied;
  std::vector<std::pair<std::string, bool>> corners;
  bool corners_ok = true;
  // Left unset, the desktop gives no answer about its theme.
  std::optional<bool> light;
  std::optional<long> backdrop_result = 1;  // none: a desktop without backdrops
  std::optional<long> apply_backdrop(const std::string& label, bool l, std::uint32_t tint, bool clear) override {
    // Recorded before the result is returned, so a call shows up even when backdrop_result is
    // empty.
    applied.push_back({label, l, tint, clear});
    return backdrop_result;
  }
  bool set_corners(const std::string& label, bool round) override {
    corners.emplace_back(label, round);
    return corners_ok;
  }
  std::optional<bool> system_light(const std::string&) override { return light; }
  void set_topmost(const std::string&) override {}
  // "hide dock" / "show dock", in order.
  std::vector<std::string> in_place;
  Status hide_in_place(const std::string& label, bool hidden) override {
    in_place.push_back((hidden ? "hide " : "show ") + label);
    return {};
  }
};

// Timers that run only when the test says so.
class FakeTimers final : public Scheduler {
 public:
  std::vector<std::pair<std::int64_t, std::function<void()>>> pending;
  void after(std::chrono::milliseconds d, std::function<void()> fn) override { pending.emplace_back(d.count(), std::move(fn)); }
  std::vector<std::int64_t> delays() const {
    std::vector<std::int64_t> out;
    for (auto& p : pending) out.push_back(p.first);
    return out;
  }
  // Runs (and drops) the timers due within ms.
  void fire_upto(std::int64_t ms) {
    // The list is moved out first because a callback may queue new timers. Those land in pending
    // and wait for a later call, even if their delay is already within ms.
    auto due = std::move(pending);
    pending.clear();
    for (auto& [d, fn] : due) {
      if (d <= ms) fn();
      else pending.emplace_back(d, std::move(fn));
    }
  }
};

// A dock bar on fakes, with a "dock" window and one 1920 × 1080 monitor.
struct Rig {
  platform::FakeShell shell;
  appbar::FakeAppBar bar;
  FakeMonitors monitors;
  FakeLook look;
  FakeTimers timers;
  AppPrefs prefs;
  // Declared last, so it is destroyed first, while the fakes it points to still exist.
  std::unique_ptr<DockBar> dock;

  explicit Rig(bool with_window = true) {
    monitors.snap = {mon({0, 0, 1920, 1080})};
    platform::WindowOptions o;
    o.label = "dock";
    // Starts hidden, so a visible window proves that the dock showed it.
    o.visible = false;
    if (with_window) (void)shell.create_window(o);
    DockDeps d;
    d.shell = &shell;
    d.bar = &bar;
    d.monitors = &monitors;
    d.look = &look;
    d.timers = &timers;
    // Reads prefs at the time of the call, so a test can change them after construction. The
    // captured pointer also means a Rig must stay where it was built.
    d.load_prefs = [this] { return prefs; };
    dock = std::make_unique<DockBar>(std::move(d));
  }

  // Needs the window to exist, so it is not for a Rig built with false.
  platform::Rect window() const { return shell.window("dock")->rect; }
};

}  // namespace tavix::dock::testing
