/*
 * Registers the config_files page command; each call takes both folders from the app handle,
 * builds the report anew and passes its text through json_text().
 */
#include "conf/module/module.h"

#include <nlohmann/json.hpp>

#include "conf/conf.h"

namespace tavix::conf {

using namespace tavix::kernel;

using nlohmann::json;

namespace {

// A failure keeps its text and skips json_text().
Result<json> text_or(const Result<std::string>& r) {
  if (!r.ok()) return Error{r.error()};
  return json_text(*r);
}

}  // namespace

void register_small_commands(CommandTable& t) {
  t.add(sync_command("config_files", {}, [](const CallContext& c, const Args&) -> Result<json> {
    return text_or(config_files(Paths{config_dir_of(c.app), local_dir_of(c.app)}));
  }));
}

void install(Wiring& w) { register_small_commands(w.commands); }

}  // namespace tavix::conf
