/*
 * Keeps the dock window on a strip reserved at a screen edge. register_appbar() adds the bar, and
 * place_appbar() negotiates the band, trims it around task bars and sizes the window; moves, shell
 * restarts, display events and height reports all come back to that placement. It reads the stored
 * monitor and style, so both must be set before it runs. Timer callbacks do no window work
 * themselves: they hand it to the main thread through post_job().
 */
#include "dock/bar.h"

#include <cmath>

#include "core/log.h"
#include "core/main_thread.h"

namespace tavix::dock {

namespace {

const char* kTag = "appbar";

std::string edge_text(DockEdge e) { return fmt_dock_edge(e); }

}  // namespace

void RuntimeScheduler::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!runtime_.after(delay, std::move(fn))) log_line(kTag, "timer not started");
}

std::int32_t clamp_content_height(double height) {
  // NaN and infinities become 0. The limits are applied while the value is still a double, because
  // casting one that does not fit an int32 is undefined: 812.5 gives 813, -3 gives 0, 50000 gives
  // 20000.
  if (!std::isfinite(height)) return 0;
  double r = std::round(height);  // halves away from zero
  if (r < 0) r = 0;
  if (r > 20000) r = 20000;
  return static_cast<std::int32_t>(r);
}

DockBar::DockBar(DockDeps deps) : deps_(std::move(deps)) {}

DockEdge DockBar::current_edge() const {
  std::lock_guard g(edge_mu_);
  return edge_;
}

// Edge and monitor have a lock each, so a reader that asks for both during a move may get one from
// before it and one from after.
std::uint64_t DockBar::monitor_index() const {
  std::lock_guard g(monitor_mu_);
  return monitor_;
}

void DockBar::set_edge(DockEdge e) {
  std::lock_guard g(edge_mu_);
  edge_ = e;
}

void DockBar::set_monitor(std::uint64_t i) {
  std::lock_guard g(monitor_mu_);
  monitor_ = i;
}

// Jobs are dropped without a shell, and a failed post is not reported; callers cannot count on the
// job having run.
void DockBar::post_job(std::function<void()> fn) {
  if (deps_.shell) (void)deps_.shell->post_to_main(std::move(fn));
}

// ---- geometry ----

std::vector<MonitorSnap> DockBar::monitors() const {
  return deps_.monitors ? deps_.monitors->list() : std::vector<MonitorSnap>{};
}

std::optional<Rect> DockBar::dock_monitor_rect() const {
  auto m = pick_monitor(monitors(), monitor_index());
  if (!m) return std::nullopt;
  return m->rect;
}

std::optional<Rect> DockBar::dock_monitor_work_area() const {
  auto m = pick_monitor(monitors(), monitor_index());
  if (!m) return std::nullopt;
  return m->work;
}

std::optional<Rect> DockBar::dock_strip_rect() const {
  auto m = pick_monitor(monitors(), monitor_index());
  if (!m) return std::nullopt;
  return strip_rect(*m, current_edge());
}

// ---- registration ----

Status DockBar::register_appbar(DockEdge edge, std::uint64_t monitor) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell || !deps_.shell->has_window(kDockLabel)) return err("dock window not created from config");
  // The window's kind (a dock: no task-bar entry, on every desktop, kept
  // above) comes with the window itself; events reach on_event through the
  // platform layer, so there is no window procedure to replace here.
  registered_.store(true);
  // Stored ahead of the placement, which looks its monitor up through monitor_index().
  set_edge(edge);
  set_monitor(monitor);
  if (!deps_.bar->add(kDockLabel, appbar::bar_edge(edge))) return err("ABM_NEW failed");

  AppPrefs prefs = deps_.load_prefs ? deps_.load_prefs() : AppPrefs{};
  set_style(style_from_pref(prefs.dockStyle));

  TAVIX_TRY(place_appbar(edge));

  // A centred dock takes its height from the page. Until that is known the first show is held
  // back, and either set_content_height() or the timer in defer_first_show() makes it, whichever
  // clears first_show_pending_ first.
  if (style() == DockStyle::Center && !height_known()) {
    first_show_pending_.store(true);
    defer_first_show();
  } else {
    TAVIX_TRY(show_dock_window());
  }
  schedule_replace_appbar();
  log_registered();
  return {};
}

void DockBar::log_registered() {
  auto snap = monitors();
  DockEdge edge = current_edge();
  if (snap.empty()) {
    log_line(kTag, "dock registered " + edge_text(edge) + " (no monitor snapshot)");
  } else {
    auto m = *pick_monitor(snap, monitor_index());
    std::uint32_t dpi = effective_dpi(m.dpi);
    log_line(kTag, "dock registered " + edge_text(edge) + " @monitor " + std::to_string(monitor_index()) + " (" +
                       std::to_string(snap.size()) + " screens, band " + std::to_string(band_width(dpi)) +
                       " px at " + std::to_string(dpi) + " dpi)");
  }
  auto bars = deps_.bar->taskbars();
  if (!bars) {
    log_line(kTag, "ABM_GETTASKBARPOS 没应答：条带只按 shell 的工作区放过，可能压住任务栏");
  } else if (bars->empty()) {
    // A desktop without a task bar or panel (common on X11): nothing to avoid.
    log_line(kTag, "no task bar or panel reserves room: the strip takes the band's whole height");
  }
  for (const auto& tb : bars.value_or(std::vector<appbar::BarPos>{})) {
    log_line(kTag, "任务栏 edge=" + std::to_string(static_cast<std::uint32_t>(tb.edge)) + " " + fmt_rect(tb.rect) +
                       "：条带不会压在上面（工作区没扣掉它时自己让开）");
  }
}

// Asks the shell for a band, cuts it to the dock's width, claims it, then fits the window into
// what was granted. A failure in one of these shell steps clears placed_, which the retries in
// on_shell_restart() test.
Status DockBar::place_appbar(DockEdge edge) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell || !deps_.shell->has_window(kDockLabel)) return err("dock window missing");
  auto snap = monitors();
  auto mon = pick_monitor(snap, monitor_index());
  if (!mon) return err("no monitor available");
  std::uint32_t dpi = effective_dpi(mon->dpi);
  std::int32_t w = band_width(dpi);
  if (!registered()) return err("appbar not initialized");

  auto be = appbar::bar_edge(edge);
  auto q = deps_.bar->query_pos(be, mon->rect);
  if (!q) {
    placed_.store(false);
    return err("ABM_QUERYPOS 失败（shell 没有应答？）");
  }
  // The cut below moves the side facing away from the requested edge, so a band on another edge
  // cannot be used.
  if (q->edge != be) {
    placed_.store(false);
    return err("AppBar edge mismatch");
  }
  // The outer side stays where the shell put it and only the inner side moves. With w = 80, a left
  // band starting at 0 ends at 80, and a right band ending at 1920 starts at 1840. The sum is
  // taken in 64 bits so that it cannot overflow before the cast.
  Rect want = q->rect;
  if (edge == DockEdge::Left)
    want.right = static_cast<std::int32_t>(std::int64_t{want.left} + w);
  else
    want.left = static_cast<std::int32_t>(std::int64_t{want.right} - w);
  auto band = deps_.bar->set_pos(be, want);
  if (!band) {
    placed_.store(false);
    return err("ABM_SETPOS 失败");
  }

  // The window stops short of task bars and panels at the top or bottom
  // that reach into the band (every one of them: a desktop may have one at
  // each end).
  Rect win_band = *band;
  // Each trim starts from what the one before left, so cuts at the top and bottom add up. Only the
  // window shrinks; the claimed band stays. An unanswered query counts as no task bars.
  for (const auto& tb : deps_.bar->taskbars().value_or(std::vector<appbar::BarPos>{})) {
    Trim t = trim_for_taskbar(win_band, static_cast<std::uint32_t>(tb.edge), tb.rect);
    if (t.changed) win_band = t.band;
  }
  if (!(win_band == *band)) {
    log_line(kTag, "任务栏压在条带上（shell 的工作区没扣掉它）: 条带 " + fmt_rect(*band) + " 收到 " + fmt_rect(win_band));
  }

  DockStyle st = style();
  std::optional<std::int32_t> wanted;
  // For the other styles the height stays empty and the reported content plays no part.
  if (st == DockStyle::Center) wanted = wanted_height(content_height(), dpi);
  WindowBox box = dock_window_box(win_band, edge, st, dpi, wanted);

  TAVIX_TRY(deps_.shell->set_position(kDockLabel, box.x, box.y));
  // The shell sizes windows in logical pixels.
  double scale = deps_.shell->scale_factor(kDockLabel);
  // Written as a negation so that NaN also falls back to 1.
  if (!(scale >= 1.0)) scale = 1.0;
  // The fraction is cut off, so the window does not outgrow its box: 125 px at scale 1.5 gives 83.
  // The lower bound of 1 keeps a tiny box from becoming a zero size.
  int lw = std::max(1, static_cast<int>(box.width / scale));
  int lh = std::max(1, static_cast<int>(box.height / scale));
  TAVIX_TRY(deps_.shell->set_size(kDockLabel, lw, lh));

  bool round = st != DockStyle::Flush;
  // Corners are cosmetic: a refusal is logged and the placement still counts as made.
  bool ok = deps_.look ? deps_.look->set_corners(kDockLabel, round) : true;
  if (round && !ok) log_line(kTag, "圆角没设上（DWM 不接受这个属性）：卡片会带四个方角");
  placed_.store(true);
  return {};
}

// For timers and events, which have no caller to hand an error to; it ends in the log.
void DockBar::replace_appbar(DockEdge edge) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (auto st = place_appbar(edge); !st) {
    log_line(kTag, "reposition(" + edge_text(edge) + ") 失败：" + st.error());
  }
}

Status DockBar::move_appbar(DockEdge edge, std::uint64_t monitor) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell || !deps_.shell->has_window(kDockLabel)) return err("dock window missing");
  if (!registered()) return err("appbar not initialized");
  // A monitor that is not there is never stored: the index the dock then
  // stands on (the first monitor) is, so every reader sees a real monitor.
  std::size_t count = monitors().size();
  std::uint64_t target = monitor < count ? monitor : 0;

  DockEdge prev_edge = current_edge();
  std::uint64_t prev_monitor = monitor_index();
  // Compared after the fallback above, so asking for a missing monitor while already on the first
  // one, at the same edge, changes nothing.
  if (edge == prev_edge && target == prev_monitor) return {};

  deps_.bar->remove(appbar::bar_edge(prev_edge));
  placed_.store(false);
  set_edge(edge);
  set_monitor(target);

  // Edge and monitor go back first because place_appbar() reads the monitor. Both results are
  // dropped: the caller gets the error that caused the rollback.
  auto restore = [&] {
    set_edge(prev_edge);
    set_monitor(prev_monitor);
    (void)deps_.bar->add(kDockLabel, appbar::bar_edge(prev_edge));
    (void)place_appbar(prev_edge);
  };

  // Nothing new was added when this fails, so restore() is enough; a failed placement further down
  // must remove the new bar first.
  if (!deps_.bar->add(kDockLabel, appbar::bar_edge(edge))) {
    restore();
    return err("ABM_NEW failed for " + edge_text(edge) + " @monitor " + std::to_string(monitor));
  }
  if (auto st = place_appbar(edge); !st) {
    // Put the bar back where it stood, so the caller's view of the state
    // (the previous edge and monitor) is what the screen shows.
    deps_.bar->remove(appbar::bar_edge(edge));
    restore();
    return st;
  }
  schedule_replace_appbar();
  log_line(kTag, "dock target = " + edge_text(edge) + " @monitor " + std::to_string(target) + " (" +
                     std::to_string(monitors().size()) + " screens)");
  return {};
}

Status DockBar::reregister_appbar() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell || !deps_.shell->has_window(kDockLabel)) return err("dock window missing");
  if (!registered()) return err("appbar not initialized");
  DockEdge edge = current_edge();
  deps_.bar->remove(appbar::bar_edge(edge));
  // Cleared before the new attempt, so a failure from here on leaves it false and the retries keep
  // going.
  placed_.store(false);
  if (!deps_.bar->add(kDockLabel, appbar::bar_edge(edge))) return err("ABM_NEW failed");
  TAVIX_TRY(place_appbar(edge));
  schedule_replace_appbar();
  log_line(kTag, "shell 重启后已重新注册 " + edge_text(edge) + " @monitor " + std::to_string(monitor_index()) + "（" +
                     std::to_string(monitors().size()) + " 块屏）");
  return {};
}

void DockBar::on_shell_restart() {
  TAVIX_ASSERT_MAIN_THREAD();
  auto st = reregister_appbar();
  if (st) return;
  log_line(kTag, "shell 重启后重新注册失败：" + st.error() + "（稍后重试）");
  // All retries are set up at once, and the first success turns the later ones into no-ops.
  // placed() is tested on the timer to spare a post, then again on the main thread, since another
  // placement may have succeeded in between.
  for (std::int64_t ms : kReregisterDelaysMs) {
    deps_.timers->after(std::chrono::milliseconds(ms), [this] {
      if (placed()) return;
      post_job([this] {
        if (placed()) return;
        if (auto r = reregister_appbar(); !r) log_line(kTag, "重新注册重试失败：" + r.error());
      });
    });
  }
}

Status DockBar::show_dock_window() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell || !deps_.shell->has_window(kDockLabel)) return err("dock window is gone");
  TAVIX_TRY(deps_.shell->show(kDockLabel));
  apply_dock_backdrop();
  return {};
}

void DockBar::apply_dock_backdrop() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.look || !deps_.shell || !deps_.shell->has_window(kDockLabel)) return;
  AppPrefs prefs = deps_.load_prefs ? deps_.load_prefs() : AppPrefs{};
  Backdrop b = Backdrop::for_dock(prefs);
  bool light = theme_.effective_light();
  // Tint and theme are captured by value, so the settle pass repeats exactly the first call
  // without loading the preferences again. The window is checked inside because it may be gone by
  // then.
  auto apply = [this, b, light] {
    if (!deps_.shell->has_window(kDockLabel)) return;
    // A desktop without backdrops says so in its own line; only a call that
    // was made is reported with its result.
    if (auto r = deps_.look->apply_backdrop(kDockLabel, light, b.tint(light), b.clear)) {
      log_line(kTag, std::string("SetWindowCompositionAttribute(") + (b.clear ? "clear" : "acrylic") +
                         ", tint=" + tint_hex(b.tint(light)) + ") -> " + std::to_string(*r));
    }
  };
  apply();
  if (b.settle) {
    deps_.timers->after(std::chrono::milliseconds(kSettleDelayMs), [this, apply] { post_job(apply); });
  }
}

void DockBar::init_theme_state() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (deps_.look && deps_.shell && deps_.shell->has_window(kDockLabel)) {
    // When the system theme cannot be read the flag keeps its value, which starts out as dark.
    if (auto light = deps_.look->system_light(kDockLabel)) theme_.set_system_light(*light);
  }
  AppPrefs prefs = deps_.load_prefs ? deps_.load_prefs() : AppPrefs{};
  theme_.set_pref(theme_pref_from_word(prefs.theme));
}

void DockBar::schedule_replace_appbar() {
  TAVIX_ASSERT_MAIN_THREAD();
  for (std::int64_t ms : kReplaceDelaysMs) {
    deps_.timers->after(std::chrono::milliseconds(ms), [this] {
      // The edge is read when the job runs, not when it is scheduled, so a move made in the
      // meantime is followed and not undone.
      post_job([this] { replace_appbar(current_edge()); });
    });
  }
}

void DockBar::defer_first_show() {
  TAVIX_ASSERT_MAIN_THREAD();
  deps_.timers->after(std::chrono::milliseconds(kFirstShowWaitMs), [this] {
    // The exchange lets just one side win: if the page's height came first the flag is already
    // false and the timer does nothing.
    if (!first_show_pending_.exchange(false)) return;  // the page reported in time
    log_line(kTag, "页面 " + std::to_string(kFirstShowWaitMs) + "ms 内没报高度：先按通高把 dock 显示出来");
    post_job([this] { (void)show_dock_window(); });
  });
}

void DockBar::set_content_height(double height) {
  TAVIX_ASSERT_MAIN_THREAD();
  content_height_.store(clamp_content_height(height));
  // Set after the height itself, so that whoever sees the flag finds the value in place.
  height_known_.store(true);
  // Placed before the first show below, so a centred dock appears at its reported height. Other
  // styles do not depend on the content and are left alone.
  if (style() == DockStyle::Center) replace_appbar(current_edge());
  if (first_show_pending_.exchange(false)) {
    // Shown after the command has answered and the placement above is made.
    deps_.timers->after(std::chrono::milliseconds(0), [this] { post_job([this] { (void)show_dock_window(); }); });
  }
}

bool DockBar::on_event(const DockEvent& e) {
  TAVIX_ASSERT_MAIN_THREAD();
  // A missing hook counts as a clipboard that has not started; the routing depends on this and on
  // whether the bar is registered.
  bool clip = hooks_.clipboard_started && hooks_.clipboard_started();
  Route r = route_dock_event(e, clip, registered());
  switch (r.action) {
    case RouteAction::None: break;
    case RouteAction::HotkeyHandler:
      if (hooks_.hotkey) hooks_.hotkey(e.param);
      break;
    case RouteAction::ClipboardHandler:
      if (hooks_.clipboard_changed) hooks_.clipboard_changed();
      break;
    case RouteAction::Reregister: on_shell_restart(); break;
    case RouteAction::Replace: replace_appbar(current_edge()); break;
    case RouteAction::WakeFullscreen:
      if (hooks_.wake_fullscreen) hooks_.wake_fullscreen();
      break;
    case RouteAction::ReplaceThenDisplay:
      // The dock is placed first, so the display hook runs with the dock already fitted to the new
      // screens.
      replace_appbar(current_edge());
      if (hooks_.display_changed) hooks_.display_changed();
      break;
    case RouteAction::RemoveBar:
      // Removed by the stored edge, the one the bar was last added with.
      deps_.bar->remove(appbar::bar_edge(current_edge()));
      placed_.store(false);
      if (hooks_.clipboard_stop) hooks_.clipboard_stop();
      break;
  }
  return r.pass_on;
}

}  // namespace tavix::dock
