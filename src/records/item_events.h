// What the item store tells the other subsystems after a change of the
// list. Each is a listener list that modules join when they install; a list
// nobody joined does nothing (a feature not built yet).
//
// Threads: as Listeners: called on the thread that made the change, with
// no store lock held.
#pragma once

#include <string>

#include "core/listeners.h"
#include "records/item.h"

namespace tavix {

struct ItemEvents {
  Listeners<> list_changed;                                    // sync metadata is touched
  Listeners<const std::string&, const Item&> item_saved;       // its run record follows the item
  Listeners<const std::string&> item_removed;                  // its run record goes
  Listeners<const std::string&> item_windows_close;            // its site windows close
  Listeners<> sites_changed;                                   // the phones are told
};

}  // namespace tavix
