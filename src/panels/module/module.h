// The panels' page commands (the seven open and seven hide commands,
// minimize_window, panel_pinned_state, search_context, hiding on blur and
// the notebook's rail and its pastes handed back), the start-up build
// of the hidden panels, the re-layout after a preference change, and the
// panels' share of the window and theme events.
//
// Threads: installed once on the main thread before any page call. The open
// and hide rows run on the worker pool and hand their window work to the
// main thread; the others run on the main thread.
#pragma once

#include "kernel/wiring.h"
#include "panels/panels.h"

namespace tavix::panels {

void install(kernel::Wiring& w, Panels* panels);

}  // namespace tavix::panels
