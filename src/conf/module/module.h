// Page commands of the configuration that have no owning module: the
// data-folder report. (Forgetting the media library's password belongs to
// the media web module.)
//
// Threads: installed once, before the dispatcher exists; every row here
// runs on the main thread.
#pragma once

#include "kernel/wiring.h"

namespace tavix::conf {

void register_small_commands(kernel::CommandTable& t);

// Adds the rows above.
void install(kernel::Wiring& w);

}  // namespace tavix::conf
