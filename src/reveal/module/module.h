// The page command `reveal_download` {path}: opens a file with its default
// program, or its folder when the file is gone; answers null whatever the
// opener does. And `ctx_explorer_terminal` {path}: a terminal in that folder.
//
// Threads: installed once, before the dispatcher exists; the row runs on the
// main thread and only starts the opener.
#pragma once

#include "kernel/wiring.h"
#include "reveal/reveal.h"

namespace tavix::reveal {

// `env` is what the row opens with: the PATH to find xdg-open in, the folder
// relative paths count from, and how the opener is started.
void install(kernel::Wiring& w, Env env);

// The program's own: the PATH it gives (the process's), the working folder
// of this process, the opener started detached.
Env process_env(std::string path_var);

}  // namespace tavix::reveal
