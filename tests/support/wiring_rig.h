// Everything a module installs into, outside a program: for tests of one
// module's rows, starts, apply steps and listeners.
#pragma once

#include "kernel/wiring.h"
#include "platform/desktop_events.h"

namespace tavix::testing {

struct WiringRig {
  kernel::CommandTable commands;
  kernel::FeatureStarts starts;
  kernel::ExitSlots exit;
  kernel::ApplySteps apply;
  kernel::SetupServices setup;
  kernel::Schemes schemes;
  tavix::ItemEvents items;
  tavix::Listeners<const platform::WindowEvent&> window_events;
  kernel::ThemeEvents theme;
  platform::DesktopEvents desktop_events;

  kernel::Wiring wiring(kernel::AppHandle app) {
    return kernel::Wiring{commands, starts, exit,  apply,        setup,          schemes,
                          items,    window_events, theme, desktop_events, app};
  }
};

}  // namespace tavix::testing
