// The updater in the program: the page commands `about_info`, `get_update`,
// `check_update`, `download_update` and `run_update`, its three starts
// (`update_state`, `push_update_status`, `spawn_startup_update_check`) and
// its exit step (`stop_updater`, which ends running curls).
//
// Threads: installed once on the main thread before any page call; the
// rows run on the main thread.
#pragma once

#include "kernel/wiring.h"
#include "updater/updater.h"

namespace tavix::updater {

void install(kernel::Wiring& w, Updater& u);

}  // namespace tavix::updater
