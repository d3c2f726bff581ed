// The index's inotify watches: one per folder, at most `budget` of them
// (a quarter of the user's max_user_watches: the limit is shared by every
// program of the user). Folders past the budget are left to the re-list.
// Watches are keyed by the folder's path; events come back as
// (folder, name) pairs to look at again, or as an overflow (the kernel
// dropped events: every folder must be looked at again).
//
// Threads: the index thread alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavix::fileindex {

// A quarter of /proc/sys/fs/inotify/max_user_watches (of `max` when given).
std::size_t watch_budget(std::optional<std::size_t> max_user_watches);

class Watches {
 public:
  explicit Watches(std::size_t budget);
  ~Watches();
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;

  int fd() const { return fd_; }
  // Watches the folder when the budget allows; false when it does not (or
  // the system refuses).
  bool add(const std::string& folder);
  // Drops the watches of the folder and of every folder inside it.
  void remove_under(const std::string& folder);
  bool watched(const std::string& folder) const;

  struct Changes {
    std::vector<std::pair<std::string, std::string>> names;  // (folder, name), each once
    bool overflow = false;
  };
  // What is pending, without waiting.
  Changes read_pending();

  std::size_t held() const { return by_wd_.size(); }
  std::size_t budget() const { return budget_; }
  std::vector<std::string> folders() const;

 private:
  int fd_ = -1;
  std::size_t budget_;
  std::unordered_map<int, std::string> by_wd_;
  std::unordered_map<std::string, int> by_path_;
};

}  // namespace tavix::fileindex
