// Which window may read which local files through the file scheme. The rule
// goes by the window's label; the folders it needs come from a provider,
// asked anew for every request. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/file_answer.h"

namespace tavix::filesearch {

using http::FileFailure;

// Folders the rule consults, owned by other features (the notes, the media
// library's preferences).
class FileRoots {
 public:
  virtual ~FileRoots() = default;
  // The notes root, or nothing when it cannot be determined.
  virtual std::optional<std::string> notes_root() = 0;
  // The paths of the configured media roots, in order.
  virtual std::vector<std::string> media_roots() = 0;
};

// A file a window may read: the path to serve, and the resolved folder it
// must be opened beneath (empty: anywhere). http::serve_local_file takes both.
struct AllowedFile {
  std::string path;
  std::string root;
};

// The file to serve, or the refusal. "filesearch" may read any absolute path
// as given; "notebook" and "medialib" get the resolved path (links and ".."
// followed) and only inside their roots; every other label is refused.
std::variant<AllowedFile, FileFailure> allowed(const std::string& label, const std::string& path,
                                               const std::optional<std::string>& notes_root,
                                               const std::vector<std::string>& media_roots);

}  // namespace tavix::filesearch
