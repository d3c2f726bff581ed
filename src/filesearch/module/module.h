// The program's handler of tavixfile: requests. It answers one request with
// the roots as the preferences name them right now (no copy is kept: a
// folder changed in the settings counts from the next request on) and turns
// the scheme's reply into the shell's response. Any thread; the application
// runs it on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "kernel/wiring.h"
#include "platform/bridge.h"
#include "filesearch/file_access.h"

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
// file panel's switch rows (set_file_match_path, set_file_clear_on_show).
void install(kernel::Wiring& w);

}  // namespace tavix::filesearch
