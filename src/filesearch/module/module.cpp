/*
 * Connects the file search to the application. Requests for local files get their folders from the
 * preferences, pass through the scheme's own rules and come back as the shell's response type.
 * Page commands are registered as small closures over the search object: those that may wait hand
 * their work to the blocking pool and reply later, the others answer in place. Results are written
 * as compact JSON text, and failures travel back as error results.
 */
#include "filesearch/module/module.h"

#include "filesearch/file_scheme.h"
#include <nlohmann/json.hpp>

#include "filesearch/preview.h"
#include "filesearch/query.h"
#include "i18n/i18n.h"
#include "notes/notebooks.h"
#include "kernel/blocking_reply.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"
#include "text/trim.h"

namespace tavix::filesearch {

// This implementation gives a value on every call, so the "notebook" refusal for an undetermined
// root does not arise through it.
std::optional<std::string> PrefsFileRoots::notes_root() {
  // The notes' own rule, so the page's pictures and the notes commands
  // always agree on the root.
  return notes::notes_root(config_).string();
}

std::vector<std::string> PrefsFileRoots::media_roots() {
  std::vector<std::string> out;
  for (const auto& r : prefs::load_prefs(config_).mediaRoots) out.push_back(r.path);
  return out;
}

// The reply is rewrapped whatever its status, so refusals carry the no-store header too, and a
// window refused once asks again after the settings change.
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

namespace {

using namespace tavix::kernel;
using nlohmann::json;

// Blocking work that throws answers with the text of its failure.
std::function<Result<json>()> caught(std::function<Result<json>()> work) {
  // An error the work returns passes through unchanged; an exception derived from std::exception
  // becomes an error holding its what() text, so the page still gets a reply.
  return [work = std::move(work)]() -> Result<json> {
    try {
      return work();
    } catch (const std::exception& e) {
      return err(std::string("the blocking job ended without an answer: ") + e.what());
    }
  };
}

void add_search_rows(kernel::Wiring& w, FileSearch* fs, platform::Opener* opener) {
  w.commands.add(deferred_async_command(
      "search_files",
      {arg("query", ArgType::Text), arg("cat", ArgType::Text), arg("matchPath", ArgType::Bool),
       opt_arg("limit", ArgType::U32)},
      [fs](CallContext c, Args a, Reply reply) {
        // The arguments are copied into the closure because the work runs on the pool, where the
        // handler's own Args may already be gone. An absent limit stays absent, and
        // run_file_search picks the default.
        answer_from_blocking(c, reply,
                             caught([fs, q = a.at<std::string>("query"), cat = a.at<std::string>("cat"),
                                     mp = a.at<bool>("matchPath"), limit = a.opt<std::uint32_t>("limit")]() -> Result<json> {
                               // Searching as Panel means a newer panel search can replace an
                               // older one still queued, while a queued phone search is left in
                               // place. The older call then returns here with an error.
                               TAVIX_ASSIGN_OR_RETURN(r, fs->run_file_search(q, cat, mp, limit, Requester::Panel));
                               return json_text(write_compact(r));
                             }));
      }));
  w.commands.add(sync_command("file_categories", {}, [](const CallContext&, const Args&) -> Result<json> {
    return json_text(write_compact(file_category_list()));
  }));
  w.commands.add(sync_command("file_preview_text", {arg("path", ArgType::Text)},
                              [fs](const CallContext&, const Args& a) -> Result<json> {
                                TAVIX_ASSIGN_OR_RETURN(p, preview_text_file(a.at<std::string>("path"), fs->codeset()));
                                return json_text(write_compact(p));
                              }));
  // The path goes to the desktop exactly as the row has it.
  w.commands.add(sync_command("open_path", {arg("path", ArgType::Text)},
                              [opener](const CallContext&, const Args& a) -> Result<json> {
                                // The page gets null with or without an opener, so this reply does
                                // not tell it whether anything was opened.
                                if (opener) opener->open(a.at<std::string>("path"));
                                return json(nullptr);
                              }));
  w.commands.add(sync_command("reveal_path", {arg("path", ArgType::Text)},
                              [opener](const CallContext&, const Args& a) -> Result<json> {
                                if (opener) opener->reveal(a.at<std::string>("path"));
                                return json(nullptr);
                              }));
  w.commands.add(sync_command("set_file_favorite", {arg("path", ArgType::Text), arg("on", ArgType::Bool)},
                              [fs](const CallContext&, const Args& a) -> Result<json> {
                                // By the time set returns, the change is either written to disk or
                                // undone, so the reply can report a failed write.
                                return null_or(fs->favorites().set(a.at<std::string>("path"), a.at<bool>("on")));
                              }));
  // Building the hits looks up each starred path on disk, which can be slow on a sleeping or
  // remote drive, so it is kept off the main thread.
  w.commands.add(deferred_async_command("list_favorites", {}, [fs](CallContext c, Args, Reply reply) {
    answer_from_blocking(c, reply, caught([fs]() -> Result<json> {
                           return json_text(write_compact(fs->favorites().favorite_hits()));
                         }));
  }));
  // After this step searches are refused, but the favourites can still be read and changed, since
  // they do not use the search thread.
  w.exit.add("stop_file_search", [fs](Clock&) { fs->stop(); });
}

}  // namespace

// The closures keep plain pointers to `files` and `opener`, so both must outlive the registered
// commands, and `files` the exit step as well.
void install(kernel::Wiring& w, FileSearch& files, platform::Opener* opener) {
  add_search_rows(w, &files, opener);
  w.schemes.file = serve_file_scheme;
  // The file panel's two switches; each writer reads prefs.json afresh and
  // broadcasts the change to every page.
  w.commands.add(dispatcher_command("set_file_match_path", {app_param(), arg("on", ArgType::Bool)},
                                    [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                                      // This only stores the preference. A search takes path
                                      // matching from its own matchPath argument, so the new value
                                      // affects results once the page passes it.
                                      return null_or(prefs::set_file_match_path_pref(c.app, a.at<bool>("on"), steps_of(c.app)));
                                    }));
  w.commands.add(dispatcher_command("set_file_clear_on_show", {app_param(), arg("on", ArgType::Bool)},
                                    [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                                      return null_or(prefs::set_file_clear_on_show_pref(c.app, a.at<bool>("on"), steps_of(c.app)));
                                    }));
}

}  // namespace tavix::filesearch
