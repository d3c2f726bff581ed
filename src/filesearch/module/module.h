// The file search's page commands, and the program's handler of
// tavixfile: requests. It answers one request with
// the roots as the preferences name them right now (no copy is kept: a
// folder changed in the settings counts from the next request on) and turns
// the scheme's reply into the shell's response. Any thread; the application
// runs it on the blocking pool. The rows: search_files and list_favorites
// answer from the blocking pool (a search waits up to 5 s for the engine);
// the others run on the main thread and never wait on another program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "kernel/wiring.h"
#include "platform/bridge.h"
#include "filesearch/file_access.h"
#include "filesearch/file_search.h"
#include "platform/opener.h"

namespace tavix::filesearch {

// The roots as the stored preferences give them, read anew on every call.
class PrefsFileRoots : public FileRoots {
 public:
  explicit PrefsFileRoots(std::filesystem::path config) : config_(std::move(config)) {}
  // The preference notebookDir, trimmed, or the folder "notes" in the
  // configuration folder when it is blank.
  std::optional<std::string> notes_root() override;
  // The path of every mediaRoots entry, in order.
  std::vector<std::string> media_roots() override;

 private:
  std::filesystem::path config_;  // the folder of prefs.json
};

// Answers one request with the given roots.
platform::SchemeResponse respond_file_scheme(const platform::SchemeRequest& req, FileRoots& roots);

// The handler the program answers the scheme with (a kernel::SchemeFn).
platform::SchemeResponse serve_file_scheme(const kernel::AppHandle& app, const platform::SchemeRequest& req);

// Makes serve_file_scheme the program's tavixfile: responder, and adds the
// file panel's rows: its switches (set_file_match_path,
// set_file_clear_on_show), the search (search_files, file_categories), the
// preview and the two shell actions (file_preview_text, open_path,
// reveal_path) and the favourites (set_file_favorite, list_favorites). The
// search thread stops in the exit step "stop_file_search". `opener` is the
// desktop's (null: open and reveal do nothing).
void install(kernel::Wiring& w, FileSearch& files, platform::Opener* opener);

}  // namespace tavix::filesearch
