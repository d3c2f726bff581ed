// The seven panels at run time: building their windows (once, hidden),
// presenting one (a toggle that steps every other shown panel aside),
// hiding, sizing and placing them against the dock, remembering where the
// user dragged them, and what a panel does when it loses the focus (hide,
// stay when pinned, or go to the taskbar when it minimises on blur). Also
// the text captured for the search panel when it opens.
//
// Threads: ensure_panel(), present_panel(), hide_panel(), open_search(),
// search_context() and relayout() are safe from any thread; their window
// work runs on the main thread (posted, or, for a build or a relayout asked
// off the main thread, posted and waited for). Everything named *_main and
// on_window_event() run on the main thread only. The 60 ms wait after a
// focus loss runs on the scheduler, whose callback only posts the check to
// the main thread; no other thread touches a window.
//
// Locks: the build lock is held by the thread that asked for a build while
// the main thread builds; main-thread code never takes it. The shown-at,
// placed and search-context records each sit behind a plain mutex held for
// one short section, with nothing else taken under it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "dock/services.h"
#include "core/clock.h"
#include "platform/shell.h"
#include "platform/window_control.h"
#include "platform/window_look.h"
#include "panel_layout/panel_table.h"
#include "panel_layout/placement.h"

namespace tavix::panels {

using panel_layout::PanelSpec;

struct PanelDeps {
  platform::Shell* shell = nullptr;
  platform::WindowControl* control = nullptr;  // null: no tab, focus or active-window answers
  platform::WindowLook* look = nullptr;        // null: no backdrops, no raising of the strip
  dock::Scheduler* timers = nullptr;           // null: a focus loss is checked at once
  Clock* clock = nullptr;              // null: the real clock
  std::filesystem::path config;                // prefs.json's folder
  std::function<panel_layout::DockGeometry()> geometry;  // null: nothing known, nothing moved
  std::function<bool()> effective_light;            // null: dark
  std::function<bool()> dock_menu_open;             // null: never open
  // A file dialog owned by the labelled window is open; null: never.
  std::function<bool(std::string_view label)> dialog_open;
  // The clipboard panel's hook before it is shown; null: nothing.
  std::function<void()> remember_paste_target;
  // The text selected in the program in front, from the text-field sampler
  // (waits at most 300 ms); null while no sampler runs.
  std::function<std::optional<std::string>()> sample_selection;
};

// The focus-loss grace after a show, and the wait before the check.
inline constexpr std::chrono::milliseconds kShowGrace{400};
inline constexpr std::chrono::milliseconds kBlurWait{60};

class Panels {
 public:
  using time_point = Clock::time_point;

  explicit Panels(PanelDeps deps);
  Panels(const Panels&) = delete;
  Panels& operator=(const Panels&) = delete;

  // ---- any thread ----
  // The panel's window, built hidden when missing.
  Status ensure_panel(const PanelSpec& spec);
  // ensure_panel, then present_main posted; the error is the build's or the
  // post's. anchor: the clicked button's y in CSS pixels of the dock page.
  Status present_panel(const PanelSpec& spec, std::optional<double> anchor = std::nullopt);
  // panel_hide_main posted for the label's window, when it exists by then.
  void hide_panel(std::string_view label);
  // The search panel's open action: the capture, then present_panel.
  Status open_search();
  std::optional<std::string> search_context() const;
  // Re-places a panel whose window exists for the current preferences.
  Status relayout(std::string_view label);
  // A window of kPrebuiltPanels (the start-up build).
  Status prebuild(std::string_view label);

  bool is_pinned(std::string_view label) const;
  bool minimizes_on_blur(std::string_view label) const;
  std::optional<time_point> shown_at(std::string_view label) const;
  void record_shown_at(std::string_view label, std::optional<time_point> at);

  // ---- main thread ----
  void present_main(const PanelSpec& spec, std::optional<double> anchor);
  void panel_hide_main(const PanelSpec& spec);
  // "unknown window: {label}" when no window has the label.
  Status minimize_window_main(std::string_view label);
  void on_window_event(const platform::WindowEvent& e);
  // Re-applies every built panel's backdrop for the effective theme.
  void apply_backdrops_main(bool light);
  bool dock_is_foreground() const;
  bool window_has_focus(std::string_view label) const;
  bool is_own_panel_window(std::uint64_t id) const;
  // (outer - inner) of width and height, each 0..64; (0, 0) when unknown.
  std::pair<int32_t, int32_t> window_frame_size(std::string_view label) const;
  // The card beside the dock; gives the offset it applied.
  Result<panel_layout::Offset> place_adjacent_dock(std::string_view label, double width, double height,
                                              std::optional<double> anchor, double dpr, double dx = 0,
                                              double dy = 0);

 private:
  struct PlacedAt {
    panel_layout::Point pos;
    panel_layout::Offset applied;
  };

  time_point now() const;
  panel_layout::DockGeometry geometry() const;
  Status place_any_main(const PanelSpec& spec, const panel_layout::PanelLayout& layout, std::optional<double> anchor,
                        const panel_layout::DockGeometry& geo);
  Result<panel_layout::Offset> place_on_monitor_main(const PanelSpec& spec, const panel_layout::PanelLayout& layout,
                                                const panel_layout::DockGeometry& geo);
  // window_frame_size for a placement; a shown window's is asked once.
  std::pair<int32_t, int32_t> shown_frame_size_main(std::string_view label);
  void note_requested_main(std::string_view label, panel_layout::Point at);
  void remember_placed_main(std::string_view label, panel_layout::Offset applied);
  void remember_offset_main(const PanelSpec& spec);
  void raise_dock_main();
  void on_blur_main(const PanelSpec& spec);
  void blur_check_main(const PanelSpec& spec, time_point shown);
  Status build_main(const PanelSpec& spec);
  // fn on the main thread: at once when called there, else posted and
  // waited for (bounded).
  Status on_main(std::function<Status()> fn);

  PanelDeps deps_;
  Clock* clock_;
  RankedMutex build_mu_{LockRank::PanelBuild};
  mutable std::mutex shown_mu_;
  std::map<std::string, time_point, std::less<>> shown_at_;
  mutable std::mutex placed_mu_;
  std::map<std::string, PlacedAt, std::less<>> placed_;
  std::map<std::string, panel_layout::Point, std::less<>> requested_;  // asked for, not yet remembered
  std::map<std::string, std::pair<int32_t, int32_t>, std::less<>> shown_frame_;  // main thread only
  mutable std::mutex context_mu_;
  std::optional<std::string> search_context_;
};

// Trimmed of white space at both ends; an empty text is none.
std::optional<std::string> trimmed_context(std::optional<std::string> text);

}  // namespace tavix::panels
