// The vault's page commands (lifecycle, entries and list rows) and its
// auto-lock start. The rows capture the program's VaultCore, which must
// outlive the program's table and threads.
#pragma once

#include "kernel/wiring.h"

namespace tavix::vault {

class VaultCore;

void install(kernel::Wiring& w, VaultCore& vault);

}  // namespace tavix::vault
