#include "dock/module/module.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "dock/module/commands.h"
#include "core/ui_state.h"
#include "platform/main_call.h"
#include "prefs/prefs_file.h"
#include "store/window_state.h"

namespace tavix::dock {

namespace {

constexpr auto kMainWait = std::chrono::seconds(3);

// The program's own panels never count as a full-screen window.
const std::vector<std::string> kOwnPanels = {"search", "clipboard", "filesearch", "notebook", "vault", "medialib"};

// Runs fn on the main thread and waits for its result (at most kMainWait);
// for threads of their own only, never for the main thread itself.
template <typename T>
std::optional<T> on_main_and_wait(platform::Shell& shell, std::function<T()> fn) {
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  if (!shell.post_to_main([done, fn = std::move(fn)] { done->set_value(fn()); })) return std::nullopt;
  if (fut.wait_for(kMainWait) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

kernel::DockPlacement placement_of(const DockSettings& d) {
  return kernel::DockPlacement{std::string(to_word(d.edge)), static_cast<uint32_t>(d.monitor)};
}

}  // namespace

std::unique_ptr<DockProgram> DockProgram::build(platform::Desktop& desktop, std::filesystem::path config,
                                                platform::TaskRuntime& runtime) {
  if (!desktop.has_dock_ports()) return nullptr;
  std::unique_ptr<DockProgram> d(new DockProgram);
  d->timers_ = std::make_unique<RuntimeScheduler>(runtime);
  d->desktop_ = &desktop;
  d->config_ = std::move(config);
  DockDeps deps;
  deps.shell = desktop.shell;
  deps.bar = desktop.appbar.get();
  deps.monitors = desktop.monitors.get();
  deps.look = desktop.look.get();
  deps.timers = d->timers_.get();
  deps.load_prefs = [dir = d->config_] { return prefs::load_prefs(dir); };
  d->bar_ = std::make_unique<DockBar>(std::move(deps));

  fullscreen::WatchDeps w;
  DockBar* bar = d->bar_.get();
  platform::Shell* sh = desktop.shell;
  w.placed = [bar] { return bar->placed(); };
  if (platform::WindowStack* stack = desktop.stack.get()) {
    // Called on the watch thread: the look itself happens on the main thread.
    w.scene = [sh, stack, bar]() -> std::optional<fullscreen::Scene> {
      auto look = on_main_and_wait<std::optional<platform::StackSnapshot>>(*sh, [stack] { return stack->snapshot(kOwnPanels); });
      if (!look || !*look) return std::nullopt;
      fullscreen::Scene s;
      s.monitor = bar->dock_monitor_rect();
      s.windows = std::move((*look)->windows);
      s.own_panels = std::move((*look)->own_windows);
      return s;
    };
  }
  w.has_dock = [sh] {
    auto there = on_main_and_wait<bool>(*sh, [sh] { return sh->has_window(kDockLabel); });
    return there.value_or(false);
  };
  // Hiding keeps the window mapped: unmapping it would give up the band,
  // let maximised windows grow over it (and count as full screen), and keep
  // the dock hidden for good. A hide or show whose wait ran out is dropped,
  // never run later against a newer decision.
  platform::WindowLook* look = desktop.look.get();
  w.set_dock_hidden = [sh, look](bool hide) {
    return platform::call_on_main(*sh, [look, hide] { return look->hide_in_place(kDockLabel, hide); }, kMainWait);
  };
  d->watch_ = std::make_unique<fullscreen::FullscreenWatch>(std::move(w));

  DockHooks hooks;
  fullscreen::FullscreenWatch* watch = d->watch_.get();
  hooks.wake_fullscreen = [watch] { watch->wake(); };
  bar->set_hooks(std::move(hooks));
  DockProgram* self = d.get();
  desktop.events->listen([self](const platform::DesktopEvent& e) { self->on_desktop_event(e); });
  return d;
}

DockProgram::~DockProgram() = default;

// The desktop's notices in the words of the bar's event table.
void DockProgram::on_desktop_event(const platform::DesktopEvent& e) {
  using K = platform::DesktopEventKind;
  auto notice = [](BarNotice n) { return DockEvent{DockEventKind::BarNotice, static_cast<std::int64_t>(n)}; };
  switch (e.kind) {
    case K::WorkAreaChanged: bar_->on_event(notice(BarNotice::PosChanged)); break;
    case K::StackingChanged: bar_->on_event(notice(BarNotice::FullscreenApp)); break;
    case K::WindowManagerReset: bar_->on_event({DockEventKind::ShellRestarted, 0}); break;
    case K::DisplayChanged: bar_->on_event({DockEventKind::DisplayChanged, 0}); break;
    case K::ScaleChanged:
      if (e.label == kDockLabel) bar_->on_event({DockEventKind::DpiChanged, 0});
      break;
    case K::WindowDestroyed:
      if (e.label == kDockLabel) bar_->on_event({DockEventKind::Destroyed, 0});
      break;
  }
}

void DockProgram::start_fullscreen_watch() {
  watch_->set_enabled(prefs::load_prefs(config_).hideOnFullscreen);
  watch_->start();
}

void DockProgram::set_hide_on_fullscreen(bool on) {
  bool was = watch_->enabled();
  watch_->set_enabled(on);
  if (was != on) watch_->wake();
}

PlacementStore DockProgram::placement() const {
  auto dir = config_;
  RankedMutex* mu = &settings_mu_;
  return PlacementStore{[dir] { return store::load_dock_settings(dir); },
                        [dir, mu](const DockSettings& s) {
                          std::lock_guard lk(*mu);
                          return store::save_dock_settings(dir, s);
                        }};
}

DockSettings reconcile_dock_placement(DockBar& bar, const PlacementStore& store) {
  DockSettings stored = store.load ? store.load() : DockSettings{};
  DockSettings resolved = resolve_dock_monitor(bar.monitors(), stored);
  if (!(resolved == stored) && store.save) (void)store.save(resolved);
  return resolved;
}

void install(kernel::Wiring& w, DockProgram* dock, const std::filesystem::path& config) {
  DockBar* bar = dock ? &dock->bar() : nullptr;
  PlacementStore placement = dock ? dock->placement() : PlacementStore{};
  register_dock_commands(w.commands, {[bar] { return bar; }, placement});

  // Start-up: the bar's theme state, the placement and the application bar.
  // Without a bar (no desktop) the stored placement is used as it stands.
  w.setup.init_theme_state.join([bar](const kernel::AppHandle& app) {
    if (!bar) return;
    bar->init_theme_state();
    kernel::ui_of(app).system_light.store(bar->theme().system_light());
  });
  w.setup.reconcile_placement = [bar, placement, config](const kernel::AppHandle&) -> kernel::DockPlacement {
    if (!bar) return placement_of(store::load_dock_settings(config));
    return placement_of(reconcile_dock_placement(*bar, placement));
  };
  w.setup.register_appbar = [bar](const kernel::AppHandle& app, const kernel::DockPlacement& place) -> Status {
    if (!bar) {
      return app.shell && app.shell->has_window(kDockLabel) ? Status{}
                                                            : Status(err("dock window not created from config"));
    }
    return bar->register_appbar(place.edge == "left" ? DockEdge::Left : DockEdge::Right, place.monitor);
  };
  if (!dock) return;

  w.starts.add("start_fullscreen_watch", [dock](const kernel::AppHandle&) -> Status {
    dock->start_fullscreen_watch();
    return {};
  });

  // The dock follows the theme flag the save has just set, then repaints.
  w.apply.set(kernel::ApplyStep::Backdrops, [bar](const kernel::ApplyContext& c) {
    bar->theme().set_pref(kernel::ui_of(c.app).theme_pref.load());
    bar->post_job([bar] { bar->apply_dock_backdrop(); });
  });
  w.apply.set(kernel::ApplyStep::FullScreen, [dock, config](const kernel::ApplyContext&) {
    // Read again: a writer that saved meanwhile has the last word.
    dock->set_hide_on_fullscreen(prefs::load_prefs(config).hideOnFullscreen);
  });
  w.apply.set(kernel::ApplyStep::DockStyle, [bar](const kernel::ApplyContext& c) {
    bar->set_style(style_from_pref(c.now.dockStyle));
    bar->post_job([bar] { bar->replace_appbar(bar->current_edge()); });
  });

  // A change of the desktop's theme: the bar's flags follow the program's,
  // and its backdrop is re-applied when the effective theme flips.
  kernel::AppHandle app = w.app;
  w.theme.system_theme.join([bar, app](bool system_light) {
    bar->theme().set_system_light(system_light);
    bar->theme().set_pref(kernel::ui_of(app).theme_pref.load());
  });
  // The dock is the one window with a backdrop so far.
  w.theme.backdrops.join([bar](bool) { bar->apply_dock_backdrop(); });
}

}  // namespace tavix::dock
