// The modules of this build, in the order they install. A new subsystem adds
// one line here (and its library in CMakeLists.txt).
#include "app/program.h"
#include "clipboard_commands/clipboard_commands.h"
#include "conf_commands/conf_commands.h"
#include "dock_commands/dock_program.h"
#include "e2e_commands/e2e_commands.h"
#include "filesearch_commands/file_scheme_handler.h"
#include "icon_commands/icon_commands.h"
#include "kernel/kernel_rows.h"
#include "keys_commands/keys_commands.h"
#include "panels_commands/panels_commands.h"
#include "prefs_commands/prefs_commands.h"
#include "store_commands/store_commands.h"
#include "vault_commands/vault_commands.h"

namespace tavix::app {

void install_modules(kernel::Wiring& w, Program& p) {
  kernel::install_kernel_rows(w, p.clock());
  prefs::install(w);
  store::install(w, p.store());
  dock::install(w, p.dock(), p.paths().config);
  panels::install(w, &p.panels());
  vault::install(w, p.vault());
  clipboard::install(w, p.clip());
  filesearch::install(w);
  conf::install(w, p.edge_capture(), &p.keys());
  e2e::install(w);
  icon::install(w, p.icons());
  keys::install(w, p.keys());
}

}  // namespace tavix::app
