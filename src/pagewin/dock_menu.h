// The dock menu: one small always-on-top window ("dockmenu", menu.html)
// built once and then only shown and hidden. A show stores the rows for the
// page, sizes the window to them, puts it beside the pointer (or an anchor)
// and focuses it; it hides when it loses the focus for good, when a row is
// picked, on Escape, or when the strip is clicked. Each showing is
// identified by its shown-at instant (the panels' shown-at record of
// "dockmenu"): a hide decided for one showing never takes down a later one.
// After a hide, panels the menu took the focus from are settled.
//
// The page is told of a showing with its rows (`__onShow(rows)`), the same
// list get_dock_menu answers, so drawing them needs no call back into the
// program right after the show, while the main thread is busy with the
// window's mapping.
//
// Threads: show() and ensure() are safe from any thread; their window work
// runs on the main thread (at once there, else posted and waited for), so
// the main thread is the one builder and no two builds can race. Everything
// named *_main and on_window_event() run on the main thread. The 60 ms and
// 120 ms follow-ups wait on the scheduler, whose callbacks only post back to
// the main thread; the shown-at instant is compared before and after each
// wait.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/result.h"
#include "dock/services.h"
#include "core/clock.h"
#include "panels/panels.h"
#include "platform/monitors.h"
#include "platform/shell.h"
#include "platform/window_control.h"
#include "platform/window_look.h"
#include "records/menu.h"
#include "store/app_state.h"

namespace tavix::pagewin {

inline constexpr std::string_view kMenuLabel = "dockmenu";
// Focus changes within this time after a show come with the show itself.
inline constexpr std::chrono::milliseconds kMenuShowGrace{500};
inline constexpr std::chrono::milliseconds kMenuBlurWait{60};
inline constexpr std::chrono::milliseconds kPanelRecheckDelay{120};

struct DockMenuDeps {
  platform::Shell* shell = nullptr;
  platform::WindowControl* control = nullptr;  // null: no pointer, no focus answers
  platform::WindowLook* look = nullptr;        // null: square corners, nothing said
  platform::MonitorSource* monitors = nullptr; // null: no monitor, 96 DPI
  panels::Panels* panels = nullptr;            // the shown-at records and the panels to settle
  dock::Scheduler* timers = nullptr;           // null: the follow-ups run at once
  Clock* clock = nullptr;              // null: the real clock
  AppState* state = nullptr;                   // the rows
};

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
};

class DockMenu {
 public:
  using time_point = Clock::time_point;

  explicit DockMenu(DockMenuDeps deps);
  DockMenu(const DockMenu&) = delete;
  DockMenu& operator=(const DockMenu&) = delete;

  // ---- any thread ----
  Status ensure();
  // Stores the rows (kept even when the show fails), then shows the menu at
  // the anchor or, without one, at the pointer.
  Status show(std::vector<MenuEntry> rows, std::optional<ScreenPoint> anchor = std::nullopt);
  // The menu is on screen, or the desktop's active window is the menu.
  bool is_open() const;

  // ---- main thread ----
  Status ensure_main();
  // `rows_json`: the stored rows as the page reads them (a JSON array).
  Status show_main(std::size_t rows, std::string rows_json, std::optional<ScreenPoint> anchor);
  // Hides the menu only when `shown` is still its showing.
  void hide_main(time_point shown);
  // close_window for the menu: a hide of the current showing, carried out
  // after the current event; nothing when the menu is not showing.
  void close_main();
  // Hides every visible, unminimised, unpinned panel that is not in front.
  void recheck_panels_main();
  void on_window_event(const platform::WindowEvent& e);

 private:
  time_point now() const;
  std::optional<time_point> shown_at() const;
  // The follow-up wait: on the scheduler, the job then posted to the main thread.
  void after(std::chrono::milliseconds d, std::function<void()> main_job);

  DockMenuDeps deps_;
  Clock* clock_;
};

}  // namespace tavix::pagewin
