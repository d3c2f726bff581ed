// Moving a file or a folder with everything in it to the desktop's trash
// (the freedesktop trash: the home trash with its .trashinfo, a mount's
// .Trash-$uid elsewhere), so that a deletion can be undone from the file
// manager. It never deletes: where no trash can take the path, the move
// fails and the path stays where it was.
//
// Threads: any thread; each call is one synchronous move.
#pragma once

#include <string>
#include <string_view>

namespace tavix::platform {

struct TrashResult {
  enum class Kind { Moved, Cancelled, Failed };
  Kind kind = Kind::Moved;
  int code = 0;  // the desktop's error code when Failed
};

class Trash {
 public:
  virtual ~Trash() = default;
  // `path` is absolute and names an existing entry (not followed when it is
  // a link: the link itself goes).
  virtual TrashResult trash(const std::string& path) = 0;
};

}  // namespace tavix::platform
