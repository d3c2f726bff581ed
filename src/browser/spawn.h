// Starting a helper program (a browser, a terminal) that outlives the call:
// an argument vector, never a shell, standard streams on /dev/null. The
// program is not waited for by the caller; a waiting thread of core's child
// reaper (core/child_reaper.h) reaps it when it ends so it leaves no zombie.
// Safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavix::browser {

// Starts `exe` with `args` (argv[1]…) in `cwd` (the caller's when empty).
// The error is the system's text for why the program could not be started.
Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd = {});

}  // namespace tavix::browser
