// The page commands of the preferences (get_prefs, save_prefs, the
// one-field writers the settings page and the panels call, parse_chord) and
// the built-in apply steps. (The four writers the dispatcher answers itself,
// and ctx_exclude_app, are added by their own modules and call the writers
// of prefs/writers.h.)
#pragma once

#include "kernel/wiring.h"

namespace tavix::prefs {

void install(kernel::Wiring& w);

}  // namespace tavix::prefs
