#include "conf/module/module.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "conf/conf.h"
#include "pinyin/pinyin.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"
#include "text/split.h"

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

bool csv_has_entry(std::string_view list, std::string_view label) {
  for (std::string_view piece : text::comma_list(list))
    if (piece == label) return true;
  return false;
}

bool ProgramFeatures::panel_minimizes_on_blur(std::string_view label) {
  return csv_has_entry(prefs::load_prefs(config_dir_of(app_)).minimizeOnBlur, label);
}

Status ProgramFeatures::set_minimize_on_blur_pref(std::string_view label, bool on) {
  return prefs::set_panel_minimize_on_blur(app_, label, on, steps_of(app_));
}

Status ProgramFeatures::set_file_match_path_pref(bool on) { return prefs::set_file_match_path_pref(app_, on, steps_of(app_)); }

Status ProgramFeatures::set_file_clear_on_show_pref(bool on) { return prefs::set_file_clear_on_show_pref(app_, on, steps_of(app_)); }

// The writer broadcasts and re-places the notebook panel itself, with the
// relayout's error as its own; relayout_panel keeps the default (nothing),
// so the panel is not placed twice.
Status ProgramFeatures::write_notebook_rail(bool on) { return prefs::write_notebook_rail(app_, on, steps_of(app_)); }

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
  t.add(sync_command("search_keys", {arg("names", ArgType::TextList)},
                     [](const CallContext&, const Args& a) -> Result<json> {
                       return json_text(pinyin::search_keys_json(a.at<std::vector<std::string>>("names"),
                                                                 pinyin::pinyin_map()));
                     }));
  t.add(sync_command("config_files", {}, [](const CallContext& c, const Args&) -> Result<json> {
    return text_or(config_files(Paths{config_dir_of(c.app), local_dir_of(c.app)}));
  }));
  t.add(sync_command("open_in_browser", {arg("browser", ArgType::Text), arg("url", ArgType::Text)},
                     [](const CallContext&, const Args& a) -> Result<json> {
                       return null_or(browser::open_in_browser(a.at<std::string>("browser"), a.at<std::string>("url")));
                     }));

  // The small ones the dispatcher answers itself (search_context is the
  // panels'). vault_gen_password is not registered until the vault's password
  // generator is built.
  t.add(dispatcher_command("panel_minimize_on_blur_state", {app_param(), arg("label", ArgType::Text)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             auto r = panel_minimize_on_blur_state(f, a.at<std::string>("label"));
                             if (!r.ok()) return Error{r.error()};
                             return json(*r);
                           }));
  t.add(dispatcher_command(
      "set_panel_minimize_on_blur", {app_param(), arg("label", ArgType::Text), arg("on", ArgType::Bool)},
      [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
        ProgramFeatures f(c.app, capture, keys);
        return null_or(set_panel_minimize_on_blur(f, a.at<std::string>("label"), a.at<bool>("on")));
      }));
  t.add(dispatcher_command("set_file_match_path", {app_param(), arg("on", ArgType::Bool)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(set_file_match_path(f, a.at<bool>("on")));
                           }));
  t.add(dispatcher_command("set_file_clear_on_show", {app_param(), arg("on", ArgType::Bool)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(set_file_clear_on_show(f, a.at<bool>("on")));
                           }));
  t.add(dispatcher_command("set_notebook_rail", {app_param(), arg("on", ArgType::Bool)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(set_notebook_rail(f, a.at<bool>("on")));
                           }));
  t.add(dispatcher_command("set_edge_hotkey_capture", {app_param(), arg("on", ArgType::Bool)},
                           [&capture, keys](const CallContext& c, const Args& a) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(set_edge_hotkey_capture(f, a.at<bool>("on")));
                           }));
  t.add(dispatcher_command("ctx_explorer_terminal", {arg("path", ArgType::Text)},
                           [](const CallContext&, const Args& a) -> Result<json> {
                             return null_or(ctx_explorer_terminal(a.at<std::string>("path")));
                           }));
  t.add(dispatcher_command("clear_media_password", {app_param()},
                           [&capture, keys](const CallContext& c, const Args&) -> Result<json> {
                             ProgramFeatures f(c.app, capture, keys);
                             return null_or(clear_media_password(f));
                           }));
}

void install(Wiring& w, EdgeCapture& capture, keys::Keys* keys) { register_small_commands(w.commands, capture, keys); }

}  // namespace tavix::conf
