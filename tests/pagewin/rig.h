// A dock menu and the page windows on a fake shell and window control, with
// the dock at the right edge of one 1920 x 1080 monitor, scheduler waits a
// test fires by hand and a clock it moves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dock/services.h"
#include "pagewin/dock_menu.h"
#include "pagewin/page_windows.h"
#include "panels/panels.h"
#include "platform/fake_shell.h"
#include "platform/fake_window_control.h"
#include "store/app_state.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tavix::pagewin::testing_rig {

// Keeps scheduled callbacks until a test calls fire(). Delays are recorded but neither waited for
// nor used for sorting: a 100 ms entry queued before a 30 ms one runs first.
class Timers final : public dock::Scheduler {
 public:
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  void after(std::chrono::milliseconds d, std::function<void()> fn) override { pending.emplace_back(d, std::move(fn)); }
  // Fires what is due now (not what the fired ones schedule).
  std::vector<std::chrono::milliseconds> fire() {
    // The whole list is taken before any of it runs, so a callback that calls after() adds to
    // pending for the next fire() and does not disturb the loop below.
    auto due = std::move(pending);
    pending.clear();
    std::vector<std::chrono::milliseconds> waits;
    for (auto& [d, fn] : due) {
      waits.push_back(d);
      fn();
    }
    // The delays let a test check how long the code asked to wait.
    return waits;
  }
};

class Monitors final : public platform::MonitorSource {
 public:
  std::vector<platform::MonitorSnap> mons;
  std::vector<platform::MonitorSnap> list() override { return mons; }
  std::uint32_t dpi_at_point(std::int32_t x, std::int32_t y) override {
    auto i = platform::nearest_monitor(mons, x, y);
    // An empty list has no nearest monitor, and then the DPI is 96.
    return i ? mons[*i].dpi : 96;
  }
};

// Answers with fixed results and records the labels given to set_topmost. A test sets corners_ok
// to false to make set_corners report failure.
class Look final : public platform::WindowLook {
 public:
  bool corners_ok = true;
  std::vector<std::string> raised;  // set_topmost's labels, in order
  std::optional<long> apply_backdrop(const std::string&, bool, std::uint32_t, bool) override { return std::nullopt; }
  bool set_corners(const std::string&, bool) override { return corners_ok; }
  std::optional<bool> system_light(const std::string&) override { return std::nullopt; }
  void set_topmost(const std::string& label) override { raised.push_back(label); }
  Status hide_in_place(const std::string&, bool) override { return {}; }
};

inline const Rect kMonitor{0, 0, 1920, 1080};
// The dock's strip takes the right 76 pixels, 1920 - 76 = 1844, and the bottom 40 are outside the
// work area as well.
inline const Rect kWork{0, 0, 1844, 1040};

// Joins the fakes to the objects under test with raw pointers and with lambdas that capture this,
// so a Rig must stay where it was built. Tests may change work, monitor and clips at any time; the
// lambdas see the new value on their next call.
struct Rig {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeWindowControl control{shell};
  Timers timers;
  tavix::testing::FakeClock clock;
  Monitors monitors;
  Look look;
  AppState state;
  std::optional<Rect> work = kWork;
  std::optional<Rect> monitor = kMonitor;
  std::map<std::string, ClipEditTarget> clips;
  // These three come after the members they point to, so they are destroyed first. The menu and
  // the windows also hold a pointer to panels, which is why it stands before them.
  std::unique_ptr<panels::Panels> panels;
  std::unique_ptr<DockMenu> menu;
  std::unique_ptr<PageWindows> windows;

  Rig() {
    // Filled once from the constants. A test that changes work or monitor has to change this list
    // too if the code it runs asks for the monitors.
    monitors.mons = {platform::MonitorSnap{kMonitor, kWork, 96, true}};
    panels::PanelDeps d;
    d.shell = &shell;
    d.control = &control;
    d.timers = &timers;
    d.clock = &clock;
    d.config = dir.path();
    d.geometry = [this] {
      panel_layout::DockGeometry g;
      g.monitor = monitor;
      g.work = work;
      // Clearing work takes the strip away with it, while the monitor stays as set.
      if (work) g.strip = Rect{1844, 0, 1920, 1080};
      return g;
    };
    panels = std::make_unique<panels::Panels>(std::move(d));
    DockMenuDeps m;
    m.shell = &shell;
    m.control = &control;
    m.look = &look;
    m.monitors = &monitors;
    m.panels = panels.get();
    m.timers = &timers;
    m.clock = &clock;
    m.state = &state;
    menu = std::make_unique<DockMenu>(std::move(m));
    PageWindowsDeps w;
    w.shell = &shell;
    w.control = &control;
    w.panels = panels.get();
    w.state = &state;
    w.config = dir.path();
    w.work_area = [this] { return work; };
    w.clip_target = [this](std::string_view id) -> std::optional<ClipEditTarget> {
      auto it = clips.find(std::string(id));
      if (it == clips.end()) return std::nullopt;
      return it->second;
    };
    windows = std::make_unique<PageWindows>(std::move(w));
    // The dock window covers the strip exactly: 1844 + 76 = 1920. It is there before a test
    // begins.
    platform::WindowOptions dock;
    dock.label = "dock";
    dock.width = 76;
    dock.height = 1080;
    dock.x = 1844;
    dock.y = 0;
    (void)shell.create_window(dock);
  }

  // The shell's calls since `from` that name the label.
  std::vector<std::string> calls_on(std::string_view label, size_t from = 0) const {
    std::vector<std::string> out;
    auto all = shell.calls();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string& c = all[i];
      // The label must be a whole word, at the end or between spaces: "skip-taskbar downloads on"
      // counts for "downloads", but "show note_10" does not count for "note_1".
      if (c.ends_with(" " + std::string(label)) || c.find(" " + std::string(label) + " ") != std::string::npos)
        out.push_back(c);
    }
    return out;
  }
  // Given to calls_on as its start, this leaves out all that was recorded earlier.
  size_t mark() const { return shell.calls().size(); }
};

}  // namespace tavix::pagewin::testing_rig
