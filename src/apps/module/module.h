// The page commands of the installed applications, answered by the
// program's AppsService on the main thread.
#pragma once

#include "kernel/wiring.h"

namespace tavix::apps {
class AppsService;

void install(kernel::Wiring& w, AppsService& apps);

}  // namespace tavix::apps
