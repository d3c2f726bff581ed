// The dock strip as an application bar: registration, the band and the dock
// window inside it, re-placement when the desktop changes, moves to another
// edge or monitor, re-registration after the desktop lost the bar, the first
// show (delayed in the centre style until the page reports its height), and
// the dock's placement state (edge, monitor index, placed flag, reported
// content height).
//
// Threads: registration, placement, moves, re-registration, show and the
// event handler run on the main thread only. current_edge(),
// monitor_index(), placed(), style() and the theme are safe from any thread
// (edge and index behind their own short locks, the rest atomics).
// set_content_height() is called on the main thread (a synchronous command).
// Timer callbacks only post jobs to the main thread; they refer to this
// object, which therefore lives until the process ends (the program's one
// instance is never destroyed; tests keep theirs alive past their timers).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appbar.h"
#include "core/result.h"
#include "dock/backdrop.h"
#include "dock/geometry.h"
#include "dock/messages.h"
#include "dock/services.h"
#include "platform/shell.h"

namespace tavix::dock {

inline constexpr const char* kDockLabel = "dock";

struct DockDeps {
  platform::Shell* shell = nullptr;
  appbar::AppBar* bar = nullptr;
  MonitorSource* monitors = nullptr;
  WindowLook* look = nullptr;
  Scheduler* timers = nullptr;
  std::function<AppPrefs()> load_prefs;  // reads prefs.json afresh
};

// Handlers of other features reached from dock events; unset ones do nothing.
struct DockHooks {
  std::function<void(std::int64_t id)> hotkey;
  std::function<bool()> clipboard_started;
  std::function<void()> clipboard_changed;
  std::function<void()> clipboard_stop;     // on the window's destruction
  std::function<void()> wake_fullscreen;
  std::function<void()> display_changed;    // site windows back on screen
};

class DockBar {
 public:
  explicit DockBar(DockDeps deps);
  DockBar(const DockBar&) = delete;
  DockBar& operator=(const DockBar&) = delete;

  void set_hooks(DockHooks hooks) { hooks_ = std::move(hooks); }
  const DockHooks& hooks() const { return hooks_; }

  // ---- the bar (main thread) ----
  Status register_appbar(DockEdge edge, std::uint64_t monitor);
  Status place_appbar(DockEdge edge);
  void replace_appbar(DockEdge edge);  // place_appbar, failure only logged
  Status move_appbar(DockEdge edge, std::uint64_t monitor);
  Status reregister_appbar();
  Status show_dock_window();
  void schedule_replace_appbar();
  void defer_first_show();
  // Handles one dock event; true when the window's own handling should see
  // it as well (route_dock_event).
  bool on_event(const DockEvent& e);

  // ---- state (any thread) ----
  DockEdge current_edge() const;
  std::uint64_t monitor_index() const;
  bool placed() const { return placed_.load(); }
  bool registered() const { return registered_.load(); }
  DockStyle style() const { return static_cast<DockStyle>(style_.load()); }
  void set_style(DockStyle s) { style_.store(static_cast<std::uint8_t>(s)); }
  std::int32_t content_height() const { return content_height_.load(); }
  bool height_known() const { return height_known_.load(); }
  bool first_show_pending() const { return first_show_pending_.load(); }
  ThemeState& theme() { return theme_; }

  // The page's content height (DIP): stored rounded and clamped to 0..20000;
  // re-places the centre style and ends a pending first show.
  void set_content_height(double height);

  // ---- geometry of the dock monitor ----
  std::vector<MonitorSnap> monitors() const;
  std::optional<Rect> dock_monitor_rect() const;
  std::optional<Rect> dock_monitor_work_area() const;
  std::optional<Rect> dock_strip_rect() const;

  // The dock's backdrop now (main thread): from the preferences and theme.
  void apply_dock_backdrop();
  // Theme state from the window and the preferences (start-up).
  void init_theme_state();

  // Posts fn to the main thread; a job that cannot be posted is dropped.
  void post_job(std::function<void()> fn);

 private:
  void set_edge(DockEdge e);
  void set_monitor(std::uint64_t i);
  void log_registered();
  void on_shell_restart();

  DockDeps deps_;
  DockHooks hooks_;
  ThemeState theme_;

  mutable std::mutex edge_mu_;
  DockEdge edge_ = DockEdge::Right;
  mutable std::mutex monitor_mu_;
  std::uint64_t monitor_ = 0;

  std::atomic<bool> registered_{false};  // the bar context is filled
  std::atomic<bool> placed_{false};
  std::atomic<std::uint8_t> style_{0};
  std::atomic<std::int32_t> content_height_{0};
  std::atomic<bool> height_known_{false};
  std::atomic<bool> first_show_pending_{false};
};

// Delays of the re-placements after a registration or a move, of the
// re-registration retries, and of the centre style's first-show wait.
inline constexpr std::int64_t kReplaceDelaysMs[] = {500, 1500, 3000, 6000, 12000};
inline constexpr std::int64_t kReregisterDelaysMs[] = {1000, 3000, 7000, 15000};
inline constexpr std::int64_t kFirstShowWaitMs = 2000;
inline constexpr std::int64_t kSettleDelayMs = 500;

// Rounding and clamping of a reported content height.
std::int32_t clamp_content_height(double height);

}  // namespace tavix::dock
