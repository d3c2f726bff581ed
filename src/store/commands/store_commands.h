// The page commands of the dock's items, the undo history and the sync, and
// the start-up step that re-keys remembered window geometry.
//
// Threads: the item, undo and sync-state commands run on worker threads, the
// history and sync-meta commands on the main thread (as their rows say).
#pragma once

#include "app/commands.h"
#include "app/startup.h"
#include "store/item_store.h"

namespace tavix::store {

// The program's item store: the configuration folder, the one undo history,
// and the hooks of the subsystems built so far.
ItemStore& program_store();

void register_store_commands(app::CommandTable& t);
void register_store_starts(app::FeatureStarts& starts);

}  // namespace tavix::store
