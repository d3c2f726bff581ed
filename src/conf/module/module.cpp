#include "conf/module/module.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "conf/conf.h"

namespace tavix::conf {

using namespace tavix::kernel;

using nlohmann::json;

namespace {

using kernel::null_or;

Result<json> text_or(const Result<std::string>& r) {
  if (!r.ok()) return Error{r.error()};
  return json_text(*r);
}

}  // namespace

// The media library's web server and its sessions are not built: forgetting
// the stored password is all there is to do.
void ProgramFeatures::clear_media_password() {
  std::error_code ec;
  std::filesystem::remove(local_dir_of(app_) / "mediaweb.json", ec);
}

void register_small_commands(CommandTable& t) {
  t.add(sync_command("config_files", {}, [](const CallContext& c, const Args&) -> Result<json> {
    return text_or(config_files(Paths{config_dir_of(c.app), local_dir_of(c.app)}));
  }));
  t.add(dispatcher_command("clear_media_password", {app_param()},
                           [](const CallContext& c, const Args&) -> Result<json> {
                             ProgramFeatures f(c.app);
                             return null_or(clear_media_password(f));
                           }));
}

void install(Wiring& w) { register_small_commands(w.commands); }

}  // namespace tavix::conf
