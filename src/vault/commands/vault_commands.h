// The vault's page commands: lifecycle, entries and list rows. The rows
// capture the process's one VaultCore, which must outlive the table.
#pragma once

namespace tavix::app {
class CommandTable;
}

namespace tavix::vault {

class VaultCore;

void register_vault_commands(app::CommandTable& t, VaultCore& vault);

}  // namespace tavix::vault
