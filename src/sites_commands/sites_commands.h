// The site windows' page commands (open_item, open_hidden_item,
// ctx_site_size), their exit step (the geometry of every site window), and
// their share of the events: window events of site windows, the store's
// request to close a deleted item's windows, and the dock's display change.
//
// Threads: installed once on the main thread before any page call. The
// rows run on the worker pool and hand their window work to the main thread.
#pragma once

#include "kernel/wiring.h"
#include "sites/site_windows.h"
#include "store/item_store.h"

namespace tavix::dock {
class DockBar;
}

namespace tavix::sites {

// The answer of a click on an item: its window's label, or the error text.
// Web sites (any kind that is not a service or an indicator) open in their
// site window.
Result<std::string> open_item_by_id(SiteWindows& sites, store::ItemStore& store, AppState& st,
                                    const std::string& id);

// `bar` may be null (no dock strip: no display changes are heard).
void install(kernel::Wiring& w, SiteWindows& sites, store::ItemStore& store, dock::DockBar* bar);

}  // namespace tavix::sites
