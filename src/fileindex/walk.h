// The walk that fills the table: folder by folder, breadth first from each
// root in order (so the first root's upper folders come first, which is
// the order watches are handed out in), one listing and one statx per
// entry. Symbolic links are entries and are never followed; a folder
// already walked (same device and inode) is listed but not entered again; a
// folder on another device is entered only when it is itself one of the
// roots given (another file system mounted below a root is otherwise left
// alone: it may be virtual or remote).
//
// Threads: runs on the caller's thread (the index thread) over a table the
// caller owns for the time of the walk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileindex/table.h"

namespace tavix::fileindex {

// One entry's metadata as statx reads it, links not followed; none when it
// cannot be read (gone, no permission).
struct Stat {
  EntryMeta meta;
  bool link = false;
  std::uint64_t dev = 0, ino = 0;
};
std::optional<Stat> stat_entry(int dirfd, const char* name);
std::optional<Stat> stat_path(const std::string& path);

struct WalkHooks {
  // Called for each folder just before it is listed (the watch is set then,
  // so a change during the listing is not lost).
  std::function<void(const std::string& folder)> entering;
  // Called after each folder's listing (tests hold the walk there).
  std::function<void(std::string_view folder)> listed;
  // Asked between folders: true ends the walk early.
  std::function<bool()> stop;
};

class Walker {
 public:
  // `crossing`: the folders the walk may enter on another device (the roots).
  Walker(Table& table, std::vector<std::string> crossing, WalkHooks hooks);

  // Adds the root and walks it; false when the root cannot be read.
  bool walk_root(const std::string& root);
  // Walks below an existing folder entry of the table (a folder that came
  // into a walked one later).
  void walk_below(std::uint32_t folder, const std::string& path);

  std::size_t folders_listed() const { return listed_; }
  bool stopped() const { return stopped_; }

 private:
  struct Pending {
    std::uint32_t id;
    std::string path;
    std::uint64_t dev;
  };
  void run(std::vector<Pending> queue);

  Table& table_;
  std::vector<std::string> crossing_;
  WalkHooks hooks_;
  struct DevIno {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
      return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ULL ^ k.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, DevIno> seen_;
  std::size_t listed_ = 0;
  bool stopped_ = false;
};

}  // namespace tavix::fileindex
