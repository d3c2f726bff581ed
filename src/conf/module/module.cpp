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

void ProgramFeatures::unregister_all_hotkeys() {
  if (keys_) keys_->hotkeys.unregister_all();
}

void ProgramFeatures::register_hotkeys_from_prefs() {
  if (keys_) keys_->hotkeys.register_from_prefs();
}

void register_small_commands(CommandTable& t, EdgeCapture& capture, keys::Keys* keys) {
  t.add(sync_command("config_files", {}, [](const CallContext& c, const Args&) -> Result<json> {
    return text_or(config_files(Paths{config_dir_of(c.app), local_dir_of(c.app)}));
  }));
  t.add(dispatcher_command("set_edge_hotkey_capture", {app_param(), arg("on", ArgType::Bool)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(set_edge_hotkey_capture(f, a.at<bool>("on")));
                           }));
  t.add(dispatcher_command("clear_media_password", {app_param()},
                           [&capture, keys](const CallContext& c, const Args&) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(clear_media_password(f));
                           }));
}

void install(Wiring& w, EdgeCapture& capture, keys::Keys* keys) { register_small_commands(w.commands, capture, keys); }

}  // namespace tavix::conf
