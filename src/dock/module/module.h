// The dock strip as the program runs it: the bar and its full-screen watch
// built on the desktop ports, the desktop's events turned into dock events,
// and the dock's part of start-up (placement, application bar, theme), its
// page commands, start and apply steps.
//
// Threads: DockProgram is built on the main thread before the setup hook
// and lives as long as the program object that owns it (its timer and
// watch threads refer to it; the program ends the process before it goes).
// bar() and the watch controls are safe from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "core/ranked_mutex.h"
#include "dock/bar.h"
#include "dock/services.h"
#include "fullscreen/watch.h"
#include "kernel/wiring.h"
#include "platform/desktop.h"
#include "platform/runtime.h"

namespace tavix::dock {

class DockProgram {
 public:
  // None when the desktop lacks the ports a dock bar stands on.
  // The bar's timers run on `runtime`, which must outlive the bar's use of them.
  static std::unique_ptr<DockProgram> build(platform::Desktop& desktop, std::filesystem::path config,
                                            platform::TaskRuntime& runtime);
  ~DockProgram();

  DockBar& bar() { return *bar_; }

  // The full-screen watch: started once at start-up with "hideOnFullscreen"
  // from the preferences; woken by the bar's notices and by a change of the
  // preference (set_hide_on_fullscreen wakes it when it flips).
  void start_fullscreen_watch();
  void set_hide_on_fullscreen(bool on);

  // The stored placement through settings.json; its writes take this
  // dock's settings lock, so another program's dock on another folder never
  // waits for it.
  PlacementStore placement() const;

 private:
  DockProgram() = default;
  void on_desktop_event(const platform::DesktopEvent& e);

  platform::Desktop* desktop_ = nullptr;
  std::filesystem::path config_;
  std::unique_ptr<RuntimeScheduler> timers_;
  std::unique_ptr<DockBar> bar_;
  std::unique_ptr<fullscreen::FullscreenWatch> watch_;
  mutable RankedMutex settings_mu_{LockRank::SettingsFile};  // settings.json's writes
};

// The start-up placement: stored settings resolved against the monitors
// present, written back only when they differ.
DockSettings reconcile_dock_placement(DockBar& bar, const PlacementStore& store);

// Adds the dock's rows, its start, its setup services, its apply steps and
// its theme listeners. `dock` may be null (no desktop): the rows answer as
// with no monitor and start-up keeps the stored placement.
void install(kernel::Wiring& w, DockProgram* dock, const std::filesystem::path& config);

}  // namespace tavix::dock
