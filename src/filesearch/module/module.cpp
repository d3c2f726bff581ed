#include "filesearch/module/module.h"

#include "filesearch/file_scheme.h"
#include <nlohmann/json.hpp>

#include "prefs/prefs_file.h"
#include "prefs/writers.h"
#include "text/trim.h"

namespace tavix::filesearch {

std::optional<std::string> PrefsFileRoots::notes_root() {
  std::string dir(text::trim(prefs::load_prefs(config_).notebookDir));
  if (!dir.empty()) return dir;
  return (config_ / "notes").string();
}

std::vector<std::string> PrefsFileRoots::media_roots() {
  std::vector<std::string> out;
  for (const auto& r : prefs::load_prefs(config_).mediaRoots) out.push_back(r.path);
  return out;
}

platform::SchemeResponse respond_file_scheme(const platform::SchemeRequest& req, FileRoots& roots) {
  SchemeReply reply = file_scheme_respond(req.window_label, req.uri, req.headers, roots);
  platform::SchemeResponse out;
  out.status = reply.status;
  out.reason = std::move(reply.reason);
  out.headers = std::move(reply.headers);
  // Every window of the program shares one web process and its cache: an
  // answer cached for a window that may read a file would otherwise be shown
  // to a window that may not, without the label check ever running.
  out.headers.emplace_back("Cache-Control", "no-store");
  out.body = std::move(reply.body);
  return out;
}

platform::SchemeResponse serve_file_scheme(const kernel::AppHandle& app, const platform::SchemeRequest& req) {
  PrefsFileRoots roots(kernel::config_dir_of(app));
  return respond_file_scheme(req, roots);
}

void install(kernel::Wiring& w) {
  using namespace tavix::kernel;
  w.schemes.file = serve_file_scheme;
  // The file panel's two switches; each writer reads prefs.json afresh and
  // broadcasts the change to every page.
  w.commands.add(dispatcher_command("set_file_match_path", {app_param(), arg("on", ArgType::Bool)},
                                    [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                                      return null_or(prefs::set_file_match_path_pref(c.app, a.at<bool>("on"), steps_of(c.app)));
                                    }));
  w.commands.add(dispatcher_command("set_file_clear_on_show", {app_param(), arg("on", ArgType::Bool)},
                                    [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                                      return null_or(prefs::set_file_clear_on_show_pref(c.app, a.at<bool>("on"), steps_of(c.app)));
                                    }));
}

}  // namespace tavix::filesearch
