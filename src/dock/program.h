// The program's one dock bar and what start-up and the commands reach it
// through. main() builds the platform parts (application bar, monitors,
// window looks) and installs them before the setup hook runs; without them
// (a build without the GUI) the dock bar does not exist and start-up keeps
// its stand-in.
//
// Threads: install_dock() runs once on the main thread before the setup
// hook; dock_bar() is safe from any thread afterwards. The installed parts
// are never destroyed (the bar's timers refer to them); the bar's timers run
// on a small task runtime of their own (one timer thread, one worker).
#pragma once

#include <memory>

#include "appbar/appbar.h"
#include "dock/bar.h"
#include "dock/services.h"
#include "fullscreen/watch.h"

namespace tavix::dock {

struct DockPlatform {
  std::unique_ptr<appbar::AppBar> bar;
  std::unique_ptr<MonitorSource> monitors;
  std::unique_ptr<WindowLook> look;
  // Connects the platform's notifications to the bar once it exists.
  std::function<void(DockBar&)> connect;
  // What the full-screen watch looks at; called on the watch thread, so it
  // hands the look to the main thread itself. None: the look failed.
  std::function<std::optional<fullscreen::Scene>(DockBar&)> fullscreen_scene;
};

// Builds the bar on the given shell and platform; a second call does nothing.
void install_dock(platform::Shell& shell, DockPlatform platform);

DockBar* dock_bar();

// The full-screen watch of the installed bar: started once at start-up with
// "hideOnFullscreen" from the preferences; woken by the bar's notices and by
// a change of the preference (set_hide_on_fullscreen wakes it when it flips).
void start_fullscreen_watch();
void wake_fullscreen_watch();
void set_hide_on_fullscreen(bool on);

// The stored placement through the files (settings.json).
PlacementStore file_placement();

// The start-up placement: stored settings resolved against the monitors
// present, written back only when they differ.
DockSettings reconcile_dock_placement(DockBar& bar, const PlacementStore& store);

}  // namespace tavix::dock
