// The page command `reveal_download` {path}: opens a file with its default
// program, or its folder when the file is gone; answers null whatever the
// opener does. And `ctx_explorer_terminal` {path}: a terminal in that folder.
//
// Threads: installed once, before the dispatcher exists; the row runs on the
// main thread and only hands the target to the opener.
#pragma once

#include <filesystem>

#include "kernel/wiring.h"
#include "platform/opener.h"

namespace tavix::reveal {

// `opener` is the desktop's (null: nothing opens); `base` is the folder
// relative paths count from.
void install(kernel::Wiring& w, platform::Opener* opener, std::filesystem::path base);

// The working folder of this process, or "/" when it cannot be read.
std::filesystem::path process_base();

}  // namespace tavix::reveal
