// The page commands of the preferences: get_prefs, save_prefs, the
// one-field writers the settings page and the panels call, and parse_chord.
// (The four writers the dispatcher answers itself, and ctx_exclude_app, are
// registered by their own modules and call the writers of writers.h.)
#pragma once

#include "app/commands.h"

namespace tavix::prefs {

void register_prefs_commands(app::CommandTable& t);

}  // namespace tavix::prefs
