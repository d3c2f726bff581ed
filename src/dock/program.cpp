/*
 * Builds the process's single dock bar with its full-screen watch and publishes both through one
 * atomic pointer. The bar and the watch refer to each other only through callbacks: the watch asks
 * the bar whether it is placed, and the bar's hook wakes the watch. Window calls made for the
 * watch are posted to the main thread and waited for. The functions that use the installed bar do
 * nothing, or return null, until install_dock() has finished.
 */
#include "dock/program.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "core/paths.h"
#include "prefs/prefs_file.h"
#include "store/window_state.h"

namespace tavix::dock {

namespace {

platform::TaskRuntime::Options timer_options() {
  platform::TaskRuntime::Options o;
  o.workers = 1;
  o.blocking_max = 1;
  o.worker_name = "dock-bar-timers";
  o.timer_name = "dock-bar-timer";
  return o;
}

struct Installed {
  platform::Shell* shell = nullptr;
  DockPlatform platform;
  // The bar's timers only post to the main thread: one worker is plenty.
  platform::TaskRuntime timer_runtime{timer_options()};
  // Must stay below timer_runtime: members are built in declaration order, and this one is handed
  // a reference to it.
  RuntimeScheduler timers{timer_runtime};
  std::unique_ptr<DockBar> bar;
  std::unique_ptr<fullscreen::FullscreenWatch> watch;
};

// Null until install_dock() has finished; never reset afterwards.
std::atomic<Installed*> g_in{nullptr};

constexpr auto kMainWait = std::chrono::seconds(3);

// Runs fn on the main thread and waits for its result (at most kMainWait);
// for threads of their own only, never for the main thread itself.
Status on_main_and_wait(platform::Shell& shell, std::function<Status()> fn) {
  // Shared with the posted job, which can still run after the wait has ended and then needs a live
  // promise to set.
  auto done = std::make_shared<std::promise<Status>>();
  auto fut = done->get_future();
  if (!shell.post_to_main([done, fn = std::move(fn)] { done->set_value(fn()); })) return err("the event loop has ended");
  if (fut.wait_for(kMainWait) != std::future_status::ready) return err("the main thread did not answer");
  return fut.get();
}

}  // namespace

void install_dock(platform::Shell& shell, DockPlatform platform) {
  if (g_in.load()) return;
  auto* in = new Installed;  // lives until the process ends
  in->shell = &shell;
  in->platform = std::move(platform);
  DockDeps deps;
  deps.shell = &shell;
  // The bar gets bare pointers; their owner is the Installed object on the heap, which is never
  // freed.
  deps.bar = in->platform.bar.get();
  deps.monitors = in->platform.monitors.get();
  deps.look = in->platform.look.get();
  deps.timers = &in->timers;
  deps.load_prefs = [] { return prefs::load_prefs(); };
  in->bar = std::make_unique<DockBar>(std::move(deps));

  fullscreen::WatchDeps w;
  DockBar* bar = in->bar.get();
  w.placed = [bar] { return bar->placed(); };
  if (in->platform.fullscreen_scene) {
    auto scene = in->platform.fullscreen_scene;
    w.scene = [scene, bar] { return scene(*bar); };
  }
  platform::Shell* sh = &shell;
  w.has_dock = [sh] {
    // On the heap rather than the stack, because the job may store its answer after this function
    // has returned.
    auto there = std::make_shared<std::atomic<bool>>(false);
    Status st = on_main_and_wait(*sh, [sh, there] {
      there->store(sh->has_window(kDockLabel));
      return Status{};
    });
    // A refused post or a timeout counts as no dock.
    return st.ok() && there->load();
  };
  w.set_dock_hidden = [sh](bool hide) {
    return on_main_and_wait(*sh, [sh, hide] { return hide ? sh->hide(kDockLabel) : sh->show(kDockLabel); });
  };
  in->watch = std::make_unique<fullscreen::FullscreenWatch>(std::move(w));

  DockHooks hooks;
  fullscreen::FullscreenWatch* watch = in->watch.get();
  hooks.wake_fullscreen = [watch] { watch->wake(); };
  bar->set_hooks(std::move(hooks));
  if (in->platform.connect) in->platform.connect(*bar);
  // Stored last, so a thread that sees a non-null pointer finds the bar, watch and hooks complete.
  g_in.store(in);
}

DockBar* dock_bar() {
  Installed* in = g_in.load();
  return in ? in->bar.get() : nullptr;
}

void start_fullscreen_watch() {
  Installed* in = g_in.load();
  if (!in) return;
  // The preference is set before the watch starts, so its first round already follows it.
  in->watch->set_enabled(prefs::load_prefs().hideOnFullscreen);
  in->watch->start();
}

void wake_fullscreen_watch() {
  if (Installed* in = g_in.load()) in->watch->wake();
}

void set_hide_on_fullscreen(bool on) {
  Installed* in = g_in.load();
  if (!in) return;
  bool was = in->watch->enabled();
  in->watch->set_enabled(on);
  if (was != on) in->watch->wake();
}

PlacementStore file_placement() {
  return PlacementStore{[] { return store::load_dock_settings(config_dir()); },
                        [](const DockSettings& s) { return store::save_dock_settings(config_dir(), s); }};
}

DockSettings reconcile_dock_placement(DockBar& bar, const PlacementStore& store) {
  DockSettings stored = store.load ? store.load() : DockSettings{};
  DockSettings resolved = resolve_dock_monitor(bar.monitors(), stored);
  // The save's result is dropped: start-up goes on with the resolved placement even when it could
  // not be written.
  if (!(resolved == stored) && store.save) (void)store.save(resolved);
  return resolved;
}

}  // namespace tavix::dock
