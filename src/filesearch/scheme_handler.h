// The program's handler of tavixfile: requests. It answers one request with
// the roots as the preferences name them right now (no copy is kept: a
// folder changed in the settings counts from the next request on) and turns
// the scheme's reply into the shell's response. Any thread; the application
// runs it on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "filesearch/file_access.h"

namespace tavix::filesearch {

// The roots as the stored preferences give them, read anew on every call.
class PrefsFileRoots : public FileRoots {
 public:
  // The preference notebookDir, trimmed, or the folder "notes" in the
  // configuration folder when it is blank.
  std::optional<std::string> notes_root() override;
  // The path of every mediaRoots entry, in order.
  std::vector<std::string> media_roots() override;
};

// Answers one request with the given roots.
app::SchemeResponse respond_file_scheme(const app::SchemeRequest& req, FileRoots& roots);

// The handler the application registers for the scheme (an app::SchemeFn).
app::SchemeResponse serve_file_scheme(const app::AppHandle& app, const app::SchemeRequest& req);

}  // namespace tavix::filesearch
