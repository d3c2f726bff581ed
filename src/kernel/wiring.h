// The one value a subsystem installs itself into. A module's install
// function adds its command rows, its starts and exit steps (each into its
// fixed slot), its preference apply steps, its tavixfile:/tavixthumb:
// responder, and joins the window, desktop and store events it listens to.
// The program object builds the wiring, calls every module's install in the
// module list's order, then freezes the table.
//
// Threads: install functions run once on the main thread, before any page
// call, start or thread.
#pragma once

#include <functional>

#include "kernel/apply_steps.h"
#include "kernel/commands.h"
#include "kernel/exit.h"
#include "records/item_events.h"
#include "core/listeners.h"
#include "kernel/startup.h"
#include "platform/bridge.h"
#include "platform/desktop_events.h"

namespace tavix::kernel {

// Answers one custom-scheme request (on the blocking pool).
using SchemeFn = std::function<platform::SchemeResponse(const AppHandle&, const platform::SchemeRequest&)>;

struct Schemes {
  SchemeFn file;   // tavixfile:
  SchemeFn thumb;  // tavixthumb:
};

// A change of the desktop's theme as the program takes it: first every
// follower hears the system's new theme (light or not); then, only when the
// effective theme flipped, the backdrops are re-applied for it.
struct ThemeEvents {
  Listeners<bool> system_theme;   // system light
  Listeners<bool> backdrops;      // effective light, after a flip
};

struct Wiring {
  CommandTable& commands;
  FeatureStarts& starts;
  ExitSlots& exit;
  ApplySteps& apply;
  SetupServices& setup;
  Schemes& schemes;
  ItemEvents& items;
  Listeners<const platform::WindowEvent&>& window_events;
  ThemeEvents& theme;
  platform::DesktopEvents& desktop_events;
  AppHandle app;  // what the rows and starts will be called with
};

}  // namespace tavix::kernel
