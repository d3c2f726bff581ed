// The downloads list's page commands (`list_downloads`,
// `has_active_downloads`, `clear_downloads`, `cancel_download`), its start
// (`load_downloads_once`) and its exit step (`cancel_downloads_on_exit`).
// `reveal_download` belongs to the reveal module.
//
// Threads: installed once, before the dispatcher exists; the rows run on
// the main thread.
#pragma once

#include "downloads/downloads.h"
#include "kernel/wiring.h"

namespace tavix::downloads {

void install(kernel::Wiring& w, Downloads& d);

}  // namespace tavix::downloads
