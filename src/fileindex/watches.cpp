/*
 * Keeps one inotify descriptor and two maps, watch number to path and path to watch number, which
 * must change together. add fills both, remove_under clears both for a subtree, and read_pending
 * uses the first to turn kernel events into folder and name pairs. If inotify could not be
 * started, fd_ stays negative: add then refuses and read_pending returns nothing.
 */
#include "fileindex/watches.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/fileio.h"

namespace tavix::fileindex {
namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on a plain file or a symbolic link.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// When the limit cannot be read: the kernel's usual default.
constexpr std::size_t kDefaultMaxWatches = 8192;

// The separator test keeps "/ab" out of "/a" while "/a/b" is in. "/" is its own case because it
// already ends in the separator.
bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

}  // namespace

std::size_t watch_budget(std::optional<std::size_t> max_user_watches) {
  std::size_t max = kDefaultMaxWatches;
  if (max_user_watches) {
    max = *max_user_watches;
  } else {
    FileRead r = read_file("/proc/sys/fs/inotify/max_user_watches", 64);
    if (r.status == ReadStatus::Ok) {
      std::size_t v = 0;
      bool any = false;
      // Stops at the newline: "65536\n" reads as 65536, a budget of 16384. With no digit the
      // default stands, giving 2048.
      for (char c : r.bytes) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<std::size_t>(c - '0');
        any = true;
      }
      if (any) max = v;
    }
  }
  return max / 4;
}

Watches::Watches(std::size_t budget) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), budget_(budget) {}

Watches::~Watches() {
  if (fd_ >= 0) ::close(fd_);
}

bool Watches::add(const std::string& folder) {
  if (fd_ < 0) return false;
  if (by_path_.count(folder)) return true;
  if (by_wd_.size() >= budget_) return false;
  int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) return false;
  // The same folder under a new name (moved): the kernel gives its old watch.
  if (auto old = by_wd_.find(wd); old != by_wd_.end()) by_path_.erase(old->second);
  // Overwrites the old path of a reused number, keeping the maps one to one.
  by_wd_[wd] = folder;
  by_path_[folder] = wd;
  return true;
}

void Watches::remove_under(const std::string& folder) {
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    if (!inside(it->first, folder)) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(fd_, it->second);
    // Events still queued for this number then find no entry in read_pending and are skipped.
    by_wd_.erase(it->second);
    it = by_path_.erase(it);
  }
}

bool Watches::watched(const std::string& folder) const { return by_path_.count(folder) != 0; }

std::vector<std::string> Watches::folders() const {
  std::vector<std::string> out;
  for (const auto& [wd, path] : by_wd_) out.push_back(path);
  return out;
}

Watches::Changes Watches::read_pending() {
  Changes out;
  if (fd_ < 0) return out;
  std::set<std::pair<std::string, std::string>> seen;
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // The descriptor does not block, so an empty queue ends the loop with an error return.
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      // Steps on before any continue below; len covers the name with its padding.
      p += sizeof(struct inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        out.overflow = true;
        continue;
      }
      auto it = by_wd_.find(ev->wd);
      if (it == by_wd_.end()) continue;
      if (ev->mask & IN_IGNORED) {
        // The folder went (or its watch was dropped): its parent's event
        // says what became of it.
        by_path_.erase(it->second);
        // Goes last, since it->second is the key for the erase above.
        by_wd_.erase(it);
        continue;
      }
      // Events about the watched folder itself carry no name.
      if (ev->len == 0 || ev->name[0] == 0) continue;
      auto key = std::make_pair(it->second, std::string(ev->name));
      if (seen.insert(key).second) out.names.push_back(std::move(key));
    }
  }
  return out;
}

}  // namespace tavix::fileindex
