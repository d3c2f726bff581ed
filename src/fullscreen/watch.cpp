#include "fullscreen/watch.h"

#include <limits>

#include "core/log.h"
#include "platform/runtime.h"

namespace tavix::fullscreen {

namespace {
constexpr std::int64_t kSlack = 4;
}

bool covers_monitor(const Rect& w, const Rect& m) {
  return w.left <= std::int64_t{m.left} + kSlack && w.top <= std::int64_t{m.top} + kSlack &&
         w.right >= std::int64_t{m.right} - kSlack && w.bottom >= std::int64_t{m.bottom} - kSlack;
}

bool is_shell_class(std::string_view cls) { return cls == "Shell_TrayWnd" || cls == "Progman" || cls == "WorkerW"; }

bool is_fullscreen_window(const TopWindow& w, const Rect& mon, const std::vector<std::uint64_t>& own_panels) {
  for (auto id : own_panels)
    if (id == w.id) return false;
  if (!w.visible || w.minimized || w.shell) return false;
  if (w.cloaked) return false;
  // A maximised window fills the work area, not the monitor; where the
  // reserved band is missing for a moment it may reach the monitor's edges,
  // and must not hide the dock that would give the band back.
  if (w.maximized && !w.fullscreen_state) return false;
  if (!w.rect) return false;
  if (covers_monitor(*w.rect, mon)) return true;
  // A window in the manager's full-screen state counts on the monitor it
  // stands on, even where the manager keeps it a few pixels short.
  if (w.fullscreen_state) {
    std::int64_t cx = (std::int64_t{w.rect->left} + w.rect->right) / 2;
    std::int64_t cy = (std::int64_t{w.rect->top} + w.rect->bottom) / 2;
    return cx >= mon.left && cx < mon.right && cy >= mon.top && cy < mon.bottom;
  }
  return false;
}

bool scene_is_fullscreen(const Scene& s) {
  if (!s.monitor) return false;
  for (const auto& w : s.windows)
    if (is_fullscreen_window(w, *s.monitor, s.own_panels)) return true;
  return false;
}

Hysteresis::Act Hysteresis::observe(bool full) {
  if (full == hidden_) {
    counter_ = 0;
    return Act::None;
  }
  if (counter_ < std::numeric_limits<int>::max()) ++counter_;
  if (counter_ < 2) return Act::None;
  return full ? Act::Hide : Act::Show;
}

void ParkWaiter::wait(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  cv_.wait_for(l, timeout, [this] { return token_; });
  token_ = false;
}

void ParkWaiter::wake() {
  {
    std::lock_guard g(mu_);
    token_ = true;
  }
  cv_.notify_one();
}

FullscreenWatch::FullscreenWatch(WatchDeps deps) : deps_(std::move(deps)) {
  if (!deps_.waiter) deps_.waiter = &own_waiter_;
}

void FullscreenWatch::wake() {
  if (started_.load()) deps_.waiter->wake();
}

bool FullscreenWatch::observe() {
  if (!enabled()) return false;
  if (!deps_.placed || !deps_.placed()) return false;
  if (!deps_.scene) return false;
  auto s = deps_.scene();
  return s && scene_is_fullscreen(*s);
}

void FullscreenWatch::tick() {
  bool full = observe();
  auto act = hyst_.observe(full);
  if (act == Hysteresis::Act::None) return;
  if (!deps_.has_dock || !deps_.has_dock()) return;  // the counter stays: try again next tick
  bool hide = act == Hysteresis::Act::Hide;
  Status st = deps_.set_dock_hidden ? deps_.set_dock_hidden(hide) : Status{};
  if (!st) {
    log_line("fullscreen", std::string(hide ? "hide" : "show") + " dock failed: " + st.error());
    return;
  }
  bool again = observe();
  log_line("fullscreen", std::string("dock ") + (hide ? "hidden" : "shown") + " (fullscreen=" + (again ? "true" : "false") + ")");
  hyst_.acted(full);
}

FullscreenWatch::~FullscreenWatch() {
  // A tick may be waiting for the main thread (at most 3 s) before it sees the stop.
  thread_.stop_and_join(std::chrono::seconds(5));
}

void FullscreenWatch::start() {
  if (started_.exchange(true)) return;
  Status st = thread_.start("dock-fullscreen", [this](const platform::StopToken& stop) {
    stop.set_quit_action([this] { deps_.waiter->wake(); });
    while (!stop.stop_requested()) {
      deps_.waiter->wait(kTick);
      if (stop.stop_requested()) break;
      tick();
    }
  });
  if (!st) {
    started_.store(false);
    log_line("fullscreen", "watchdog not started: " + st.error());
  }
}

}  // namespace tavix::fullscreen
