// The site windows' page commands (open_item, open_hidden_item, open_home,
// open_doc, ctx_site_size), their exit step (the geometry of every site window), and
// their share of the events: window events of site windows, the store's
// request to close a deleted item's windows, and the dock's display change.
//
// Threads: installed once on the main thread before any page call. The
// rows run on the worker pool and hand their window work to the main thread.
#pragma once

#include <functional>
#include <string>

#include "kernel/wiring.h"
#include "sites/site_windows.h"
#include "store/item_store.h"

namespace tavix::dock {
class DockBar;
}
namespace tavix::runs {
class Runs;
}

namespace tavix::sites {

// Opens an item as a click on its tile does, on the calling thread, which
// it blocks (a start and the wait for its address): for the blocking pool.
using ItemOpener = std::function<Status(const kernel::AppHandle& app, const std::string& id)>;

// `bar` may be null (no dock strip: no display changes are heard). The item
// runs start, wait for and click what is not a web site. Gives the opener
// the page commands use, for other callers (the agent API).
ItemOpener install(kernel::Wiring& w, SiteWindows& sites, store::ItemStore& store, dock::DockBar* bar, runs::Runs& runs);

}  // namespace tavix::sites
