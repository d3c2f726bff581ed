// Reaping a child the program starts and then forgets (a browser, a file
// manager, a terminal): it may run longer than the program, so nothing waits
// for it; a thread of its own waits for its end so it leaves no zombie.
//
// Threads: safe from any thread. The waiting threads belong to one set that
// lives as long as the process and is never joined: the program ends with
// _exit, and a join at exit would wait for a child the user still uses.
#pragma once

#include <sys/types.h>

#include "core/result.h"

namespace tavix {

// Starts the wait for pid's end; the system's text when no thread could be had.
Status reap_when_ended(pid_t pid);

}  // namespace tavix
