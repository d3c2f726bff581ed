// The menu window "ctxmenu": the show (target, rows, payload, size, place,
// focus, the page's __onShow) and the hide, both run on the worker; the
// payload the page pulls on its first load; the focus-loss rule.
//
// Threads: show() and dismiss() run on "dock-ctx-worker" only, one at a
// time; their window work is asked of the main thread with a bounded wait.
// payload() is safe from any thread (its own lock). on_window_event() is
// for the main thread. The shown-at stamp has a lock of its own; the
// rectangle, the shown flag and the target are CtxShared's atomics.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "ctxmenu/geometry.h"
#include "ctxmenu/rows.h"
#include "ctxmenu/target.h"
#include "ctxmenu/worker.h"
#include "platform/monitors.h"
#include "platform/shell.h"
#include "platform/window_control.h"
#include "platform/window_look.h"
#include "records/menu.h"

namespace tavix::ctxmenu {

inline constexpr std::string_view kMenuLabel = "ctxmenu";
inline constexpr std::chrono::milliseconds kFocusGrace{500};
inline constexpr std::chrono::milliseconds kMainWait{2000};

struct WindowDeps {
  CtxShared* shared = nullptr;
  platform::Shell* shell = nullptr;
  platform::WindowControl* windows = nullptr;  // null: no site facts, no focus rule
  platform::WindowLook* look = nullptr;        // null: square corners
  std::function<std::vector<platform::MonitorSnap>()> monitors;
  // The site window's page address; none when unknown.
  std::function<std::optional<std::string>(const std::string& label)> site_url;
  // The size word of the dock item that opened the site window; none when
  // no item did.
  std::function<std::optional<std::string>(const std::string& label)> site_size;
  // The file manager's folder and selection (at most about 500 ms).
  std::function<ExplorerInfo(const CtxHit& hit)> query_explorer;
  // The target window is full-screen.
  std::function<bool(platform::XWindowId)> fullscreen;
  // The window is kept above others, as the window manager applied it;
  // null: the window control's own record.
  std::function<bool(platform::XWindowId)> kept_above;
  QueryOf query_of;
  std::function<void(CtxMsg)> send;  // to the worker (the focus rule's close)
  Clock* clock = nullptr;
  std::function<void(const std::string&)> log;
  std::uint32_t self_pid = 0;
};

class CtxMenuWindow final : public MenuSurface {
 public:
  explicit CtxMenuWindow(WindowDeps deps);

  std::optional<std::string> show(const CtxHit& hit, std::optional<std::string> text, std::int32_t x,
                                  std::int32_t y) override;
  void dismiss(const std::string& reason, const std::optional<HookEvent>& event,
               const std::optional<Instant>& shown_at) override;

  CtxPayload payload() const;
  std::optional<Instant> shown_at() const;
  // Focus losses of the menu window (main thread).
  void on_window_event(const platform::WindowEvent& e);

 private:
  Status create_main();  // main thread
  Status place_main(std::int32_t x, std::int32_t y, int height);  // main thread

  WindowDeps deps_;
  mutable std::mutex payload_mu_;
  CtxPayload payload_;
  mutable std::mutex shown_mu_;
  std::optional<Instant> shown_at_;
};

}  // namespace tavix::ctxmenu
