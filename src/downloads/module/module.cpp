/*
 * Connects the downloads list and tracker to the program's commands, start-up and exit. The
 * handlers keep a bare pointer to the Downloads object, which must therefore outlive the wiring.
 */
#include "downloads/module/module.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace tavix::downloads {

using namespace tavix::kernel;

void install(kernel::Wiring& w, Downloads& d) {
  Downloads* dl = &d;
  w.commands.add(sync_command("list_downloads", {}, [dl](const CallContext&, const Args&) -> Result<nlohmann::json> {
    // Repeated in the reading commands so that a page asking before the start step has run still
    // sees the stored records.
    dl->list().load_once();
    return json_text(write_compact(dl->list().snapshot()));
  }));
  w.commands.add(
      sync_command("has_active_downloads", {}, [dl](const CallContext&, const Args&) -> Result<nlohmann::json> {
        dl->list().load_once();
        return nlohmann::json(dl->list().any_active());
      }));
  w.commands.add(sync_command("clear_downloads", {}, [dl](const CallContext&, const Args&) -> Result<nlohmann::json> {
    // clear() loads, saves and pushes by itself, so the page gets its new rows through the push
    // and null as the answer.
    dl->list().clear();
    return nlohmann::json(nullptr);
  }));
  w.commands.add(sync_command("cancel_download", {arg("id", ArgType::Text)},
                              [dl](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                dl->tracker().cancel(a.at<std::string>("id"));
                                return nlohmann::json(nullptr);
                              }));
  w.starts.add("load_downloads_once", [dl](const kernel::AppHandle&) -> Status {
    dl->list().load_once();
    return {};
  });
  // Running downloads are not cancelled: they end with their windows.
  w.exit.add("cancel_downloads_on_exit", [dl](Clock&) {
    // The sweep is stopped before the records still running are marked failed and saved.
    dl->tracker().stop_sweep();
    dl->list().fail_active_on_exit();
  });
}

}  // namespace tavix::downloads
