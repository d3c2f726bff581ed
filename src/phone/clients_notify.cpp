/*
 * Runs the "sites" push as a job on the runtime's blocking pool; only addresses are captured, so
 * the table and runtime must outlive the jobs and the joined callback.
 */
#include "phone/clients_notify.h"

namespace tavix::phone {

bool notify_phone_sites(platform::TaskRuntime& runtime, PhoneClients& clients) {
  PhoneClients* table = &clients;
  return runtime.spawn_blocking([table] { table->push_sites(); });
}

void join_site_pushes(ItemEvents& events, platform::TaskRuntime& runtime, PhoneClients& clients) {
  platform::TaskRuntime* rt = &runtime;
  PhoneClients* table = &clients;
  events.sites_changed.join([rt, table] { (void)notify_phone_sites(*rt, *table); });
}

}  // namespace tavix::phone
