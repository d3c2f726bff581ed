// How a spawned child starts with respect to signals: nothing blocked and
// SIGPIPE at its default, whatever the spawning thread blocks or ignores; a
// helper program expects the ordinary start a shell would give it.
//
// Two forms of the same rule: attributes for posix_spawn, and the steps a
// child made by hand (clone or fork, see core/spawn.h) takes itself before
// exec. The hand-made child's steps use system calls only and are safe
// between clone and exec, on the child's own stack in the parent's memory.
#pragma once

#include <spawn.h>

namespace tavix {

// Sets the mask and the default for SIGPIPE on attr, together with the
// caller's other spawn flags (e.g. POSIX_SPAWN_SETPGROUP).
void child_signal_defaults(posix_spawnattr_t& attr, short other_flags = 0);

// In the child: every handler of the program back to the default (a handler
// must never run in a child that shares the parent's memory), ignored
// signals other than SIGPIPE kept ignored, SIGPIPE at its default.
void child_reset_handlers() noexcept;

// In the child, just before exec: nothing blocked. The parent blocks every
// signal around the clone so none arrives before the handlers are reset.
void child_unblock_signals() noexcept;

}  // namespace tavix
