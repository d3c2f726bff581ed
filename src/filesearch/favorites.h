// The starred files and folders of the file search panel: a list of paths,
// newest first, in favorites.json of the configuration folder (a JSON array
// of texts, two-space indentation). Paths are kept as the user's row had
// them; two texts name the same favourite when they differ only by
// trailing "/" (names that differ by case are different files here).
//
// The file is read once, at the first use. One that cannot be used (not a
// JSON array of texts, a byte-order mark, unreadable) counts as empty and is
// moved aside to favorites.json.bad before the first write replaces it.
// Every change is written at once, atomically; a write that fails undoes the
// change and is reported.
//
// Threads: any. One lock (rank Favorites) guards the list and each write of
// the file; favorite_hits() copies the list under it and reads the files'
// metadata outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "records/files.h"

namespace tavix::filesearch {

// The comparison key of a path: the text without its trailing "/".
std::string fav_key(std::string_view path);

class Favorites {
 public:
  // `file` none: the list lives in memory only.
  explicit Favorites(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  // Stars (the trimmed path, at the front, unless its key is there) or
  // unstars (every entry with the key of `path` as given). Errors: a blank
  // path ("这条记录没有路径"), a failed write (the system's text; the list is
  // as it was).
  Status set(std::string_view path, bool on);
  // The stored paths, newest first.
  std::vector<std::string> paths();
  // One hit per stored path, in order; a path whose file is gone is a hit
  // marked missing.
  std::vector<FileHit> favorite_hits();

 private:
  void load_locked();
  Status write_locked();

  std::optional<std::filesystem::path> file_;
  RankedMutex mu_{LockRank::Favorites};
  bool loaded_ = false;
  std::optional<std::string> bad_;  // why the stored file could not be used
  std::vector<std::string> list_;
};

}  // namespace tavix::filesearch
