// The vault's page commands (lifecycle, entries and list rows) and its
// auto-lock start. The rows capture the program's VaultCore, which must
// outlive the program's table and threads.
#pragma once

#include "kernel/wiring.h"

namespace tavix::platform {
class FilePicker;
}

namespace tavix::vault {

class VaultCore;

// `picker` null: vault_pick_file answers null (no dialog can be shown).
void install(kernel::Wiring& w, VaultCore& vault, platform::FilePicker* picker = nullptr);

}  // namespace tavix::vault
