/*
 * Fills the table from the file system with a queue in place of recursion. walk_root adds a new
 * root entry and walk_below starts from an entry already there; both check the folder, mark it in
 * seen_ and hand it to run, which lists folders and queues the subfolders it may enter. seen_
 * lasts as long as the Walker, so a folder reached in one walk is not entered again by a later
 * one.
 */
#include "fileindex/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace tavix::fileindex {
namespace {

// Seconds between 1601-01-01 and 1970-01-01: the engine's dates count from 1601.
constexpr std::int64_t kEpochGap = 11644473600LL;

// Counts 100-nanosecond steps from 1601: the start of 1970 gives 116444736000000000. Dates at or
// before the origin become 0, which also keeps a negative count out of the unsigned result.
std::uint64_t filetime_of(const struct statx_timestamp& t) {
  std::int64_t secs = t.tv_sec + kEpochGap;
  if (secs <= 0) return 0;
  return static_cast<std::uint64_t>(secs) * 10'000'000ULL + t.tv_nsec / 100;
}

std::optional<Stat> from_statx(int rc, const struct statx& sx) {
  if (rc != 0) return std::nullopt;
  Stat s;
  s.link = S_ISLNK(sx.stx_mode);
  s.meta.folder = S_ISDIR(sx.stx_mode);
  s.meta.size = s.meta.folder ? 0 : static_cast<std::int64_t>(sx.stx_size);
  s.meta.filetime = filetime_of(sx.stx_mtime);
  // Major in the upper half, minor in the lower: device 8:1 becomes 0x800000001.
  s.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  s.ino = sx.stx_ino;
  return s;
}

constexpr unsigned kMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO;
constexpr int kFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

}  // namespace

std::optional<Stat> stat_entry(int dirfd, const char* name) {
  struct statx sx {};
  // sx goes by reference, so from_statx sees what the call filled in.
  return from_statx(::statx(dirfd, name, kFlags, kMask, &sx), sx);
}

std::optional<Stat> stat_path(const std::string& path) {
  struct statx sx {};
  return from_statx(::statx(AT_FDCWD, path.c_str(), kFlags, kMask, &sx), sx);
}

Walker::Walker(Table& table, std::vector<std::string> crossing, WalkHooks hooks)
    : table_(table), crossing_(std::move(crossing)), hooks_(std::move(hooks)) {}

bool Walker::walk_root(const std::string& root) {
  auto st = stat_path(root);
  // Links are not followed, so a root that is itself a symbolic link fails here too.
  if (!st || !st->meta.folder) return false;
  if (!seen_.insert({st->dev, st->ino}).second) return false;
  std::uint32_t id = table_.add_root(root, st->meta);
  if (id == kNoEntry) return false;
  run({{id, root, st->dev}});
  return true;
}

void Walker::walk_below(std::uint32_t folder, const std::string& path) {
  auto st = stat_path(path);
  if (!st || !st->meta.folder || st->link) return;
  // The same rule as inside a walk: another file system only when it is a root.
  auto slash = path.rfind('/');
  auto up = stat_path(slash == 0 ? std::string("/") : path.substr(0, slash));
  // If the parent cannot be read there is no device to compare, and the walk goes ahead.
  if (up && up->dev != st->dev && std::find(crossing_.begin(), crossing_.end(), path) == crossing_.end()) return;
  if (!seen_.insert({st->dev, st->ino}).second) return;
  run({{folder, path, st->dev}});
}

void Walker::run(std::vector<Pending> start) {
  std::deque<Pending> queue(std::make_move_iterator(start.begin()), std::make_move_iterator(start.end()));
  while (!queue.empty()) {
    if (hooks_.stop && hooks_.stop()) {
      stopped_ = true;
      return;
    }
    Pending p = std::move(queue.front());
    queue.pop_front();
    if (hooks_.entering) hooks_.entering(p.path);
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after its stat.
    int fd = ::open(p.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      continue;
    }
    while (struct dirent* de = ::readdir(d)) {
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      auto st = stat_entry(fd, name);
      if (!st) continue;  // gone between the listing and the stat, or unreadable
      std::uint32_t id = table_.add(p.id, name, st->meta);
      // The entry is already in the table here; the tests from this point on decide only whether
      // its contents are walked.
      if (id == kNoEntry || !st->meta.folder || st->link) continue;
      std::string child = p.path == "/" ? "/" + std::string(name) : p.path + "/" + name;
      if (st->dev != p.dev && std::find(crossing_.begin(), crossing_.end(), child) == crossing_.end()) continue;
      // Comes after the device test, so a mount that is passed over is not marked as walked.
      if (!seen_.insert({st->dev, st->ino}).second) continue;
      queue.push_back({id, std::move(child), st->dev});
    }
    ::closedir(d);
    // Folders that could not be opened are not counted.
    ++listed_;
    if (hooks_.listed) hooks_.listed(p.path);
  }
}

}  // namespace tavix::fileindex
