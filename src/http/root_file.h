// The inside-a-root check for files a server hands out, and the open that
// keeps it: a name is resolved (every link, "." and ".." followed) and
// compared with a resolved folder component by component; the file is then
// opened with no link anywhere on its resolved name, and it must be the
// regular file whose kind was read before the open, so that a folder swapped
// for a link after the check is refused instead of followed, and a pipe is
// never opened for reading (which would release a writer waiting on it).
//
// The phone's file routes, the media web app and the local-file scheme all
// go through here. Stateless; any thread.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace tavix::http {

// A name with every link, "." and ".." resolved, and the facts of what it
// names (links followed). The resolution opens the name without reading it
// (a pipe is not opened for reading, a device not at all) and reads back the
// name the system reached: one walk, where realpath reads every prefix back
// as a possible link. Nothing when a part of it does not exist or cannot be
// searched, or the name holds a NUL.
struct ResolvedName {
  std::string path;
  struct stat st{};
};
std::optional<ResolvedName> resolve(const std::string& path);

// Whether the resolved `path` lies inside the resolved folder `root`,
// component by component (/photos2 is not inside /photos); the root itself
// counts as inside.
bool inside(std::string_view path, std::string_view root);

// The regular file `rel` names inside the folder `root` (a `rel` that is
// itself absolute replaces the root, as joining does, and is then refused
// unless it lies inside): its resolved name and the resolved folder.
// Nothing when either does not resolve, the file lies outside, or it is not
// a regular file.
struct InRoot {
  std::string file;
  std::string root;
};
std::optional<InRoot> resolve_in_root(const std::string& root, const std::string& rel);

// A regular file opened for reading, or why not.
enum class OpenRefusal { kNone, kMissing, kNotRegular, kFailed };
struct OpenedFile {
  UniqueFd fd;
  struct stat st{};
  OpenRefusal refusal = OpenRefusal::kNone;
  int error = 0;  // errno of kMissing (ELOOP: a link on the way) and kFailed
  bool ok() const { return fd.ok(); }
};

// Opens `name` for reading: absolute with `dir` AT_FDCWD, else relative
// beneath the folder `dir`. With `without_links`, no link may stand
// anywhere on it, the last component included (kMissing, error ELOOP), and a
// relative name may not leave `dir`. The kind is read before the open and
// the file opened must be that one (device and inode).
OpenedFile open_regular(int dir, const std::string& name, bool without_links);

// The usual request of a server that serves a folder: `rel`, a plain name
// (no empty, "." or ".." part) under `root`, with no link on the way. Then
// the file reached is the resolved root followed by `rel`, inside the root,
// exactly what resolve_in_root would accept, and it is opened without asking
// the system for resolved names at all. The joined name is tried first; when
// a link stands on it, perhaps only in the root's own path, `rel` is opened
// beneath the root's descriptor. Nothing when the request needs the full
// resolution (a link below the root, a missing file, anything unusual).
std::optional<OpenedFile> open_plain(const std::string& root, const std::string& rel);

}  // namespace tavix::http
