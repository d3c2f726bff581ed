// The page commands of the dock's items, the undo history and the sync, and
// the start-up step that re-keys remembered window geometry.
//
// Threads: the item, undo and sync-state commands run on worker threads, the
// history and sync-meta commands on the main thread (as their rows say).
#pragma once

#include "kernel/wiring.h"
#include "store/item_store.h"

namespace tavix::store {

// Adds the rows, the start and the listeners of the program's item store
// (which must outlive the program's table and threads). `computer_name` is
// the user's COMPUTERNAME, which names this machine to its sync peers.
void install(kernel::Wiring& w, ItemStore& store, std::optional<std::string> computer_name = std::nullopt);

}  // namespace tavix::store
