// How a spawned child starts with respect to signals: nothing blocked and
// SIGPIPE at its default, whatever the spawning thread blocks or ignores; a
// helper program expects the ordinary start a shell would give it.
#pragma once

#include <spawn.h>

namespace tavix {

// Sets the mask and the default for SIGPIPE on attr, together with the
// caller's other spawn flags (e.g. POSIX_SPAWN_SETPGROUP).
void child_signal_defaults(posix_spawnattr_t& attr, short other_flags = 0);

}  // namespace tavix
