/*
 * Hooks an Updater into the program by adding page commands, start steps and an exit step to the
 * kernel's wiring, each a small lambda that forwards to the Updater. The lambdas keep a bare
 * pointer, so the Updater has to outlive the rows added here.
 */
#include "updater/module/module.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace tavix::updater {

using namespace tavix::kernel;

void install(kernel::Wiring& w, Updater& u) {
  Updater* up = &u;
  w.commands.add(sync_command("about_info", {}, [up](const CallContext&, const Args&) -> Result<nlohmann::json> {
    return json_text(write_compact(up->about_info()));
  }));
  w.commands.add(sync_command("get_update", {}, [up](const CallContext&, const Args&) -> Result<nlohmann::json> {
    return json_text(write_compact(up->get_update()));
  }));
  // Answers at once: the outcome reaches the pages through their hook.
  w.commands.add(sync_command("check_update", {}, [up](const CallContext&, const Args&) -> Result<nlohmann::json> {
    // Loading comes first: a later load would overwrite the check's result with the older state
    // from update.json, and the check's own save would replace that file unread.
    up->ensure_loaded();
    up->start_update_check();
    return nlohmann::json(nullptr);
  }));
  // Never fails as a command: a failure is the status's error.
  w.commands.add(sync_command("download_update", {}, [up](const CallContext&, const Args&) -> Result<nlohmann::json> {
    up->start_installer_download();
    return nlohmann::json(nullptr);
  }));
  w.commands.add(sync_command("run_update", {}, [up](const CallContext&, const Args&) -> Result<nlohmann::json> {
    // Unlike a download, a failed launch makes the command itself fail, with the launch's error
    // text.
    TAVIX_TRY(up->launch_installer());
    return nlohmann::json(nullptr);
  }));
  w.starts.add("update_state", [up](const AppHandle&) -> Status {
    up->ensure_loaded();
    return {};
  });
  w.starts.add("push_update_status", [up](const AppHandle&) -> Status {
    up->push_update_status(true);
    return {};
  });
  w.starts.add("spawn_startup_update_check", [up](const AppHandle&) -> Status {
    up->spawn_startup_update_check();
    return {};
  });
  w.exit.add("stop_updater", [up](Clock&) { up->stop(); });
}

}  // namespace tavix::updater
