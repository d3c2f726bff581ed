// The "sites" push after an item change: the store's callers (a page
// command, an agent request, the sync apply) must never wait on a slow
// phone, so the push runs as a job of the program's runtime.
//
// Threads: notify_phone_sites() may be called from any thread and returns
// at once; the push runs on the runtime's blocking pool.
#pragma once

#include "phone/clients.h"
#include "platform/runtime.h"
#include "records/item_events.h"

namespace tavix::phone {

// Queues clients.push_sites() on the blocking pool; false when the runtime
// is stopping (the push is then skipped: the program is ending).
bool notify_phone_sites(platform::TaskRuntime& runtime, PhoneClients& clients);

// Joins the item events' "sites changed" (every item change and every sync
// apply) to notify_phone_sites().
void join_site_pushes(ItemEvents& events, platform::TaskRuntime& runtime, PhoneClients& clients);

}  // namespace tavix::phone
