/*
 * Registers the quit row, whose handler captures raw pointers, so the exit slots and the clock
 * must outlive every later call of it.
 */
#include "kernel/kernel_rows.h"

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace tavix::kernel {

void install_kernel_rows(Wiring& w, Clock& clock) {
  const ExitSlots* exit = &w.exit;
  Clock* clk = &clock;
  w.commands.add(sync_command("quit", {app_param()}, [exit, clk](const CallContext& c, const Args&) -> Result<nlohmann::json> {
    exit->run("snapshot_site_windows", *clk);
    c.app.shell->request_exit(0);
    return nlohmann::json(nullptr);
  }));
}

}  // namespace tavix::kernel
