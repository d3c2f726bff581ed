#include "prefs/prefs_file.h"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <array>
#include <memory>
#include <mutex>

#include "core/fileio.h"
#include "core/file_locks.h"
#include "core/paths.h"
#include "json/strict.h"
#include "prefs/sanitize.h"

namespace tavix::prefs {
namespace {

constexpr std::string_view kFileName = kPrefsFile.name;
// Real files hold a few KB. The file is read afresh on every use, so one
// that is huge (a hand edit or a damaged sync) is treated as unreadable
// rather than parsed again and again.
constexpr std::uintmax_t kMaxPrefsBytes = 4u << 20;

// The one lock of every read-modify-write of this prefs.json in this
// process; another data folder's file has its own.
RankedMutex& write_lock(const std::filesystem::path& path) { return file_lock_of(path, LockRank::PrefsFile); }

// The last records parsed, most recent first: the bytes they were parsed
// from and the sanitised result. Parsing and sanitising cost far more than
// reading a file of a few KB, and some readers come for every request they
// answer (the media server finds its roots for each file it sends). The file
// is still read afresh on every use; only a file holding exactly the bytes
// of an earlier parse of the same path skips the parse. The bytes are the
// key, not the file's identity and times: two saves within one timestamp
// tick, the second reusing the inode number the first freed, would look
// unchanged by those. Sanitising depends on nothing but the record, so the
// same bytes always give the same result. A few entries, as tests and a
// second instance use other data folders.
struct Parsed {
  std::string path;
  std::string bytes;
  AppPrefs prefs;
};
constexpr std::size_t kParsedKept = 4;
std::mutex parsed_mu;  // guards parsed_records only; nothing is locked under it
std::array<std::shared_ptr<const Parsed>, kParsedKept> parsed_records;

std::shared_ptr<const Parsed> parsed_before(const std::string& path, const std::string& bytes) {
  std::shared_ptr<const Parsed> hit;
  {
    std::lock_guard lock(parsed_mu);
    for (const auto& p : parsed_records)
      if (p && p->path == path) {
        hit = p;
        break;
      }
  }
  // Compared outside the lock: the entry is never changed once made.
  return hit && hit->bytes == bytes ? hit : nullptr;
}

void remember_parsed(std::shared_ptr<const Parsed> p) {
  std::lock_guard lock(parsed_mu);
  auto same = std::find_if(parsed_records.begin(), parsed_records.end(),
                           [&](const auto& e) { return e && e->path == p->path; });
  auto last = same == parsed_records.end() ? parsed_records.end() - 1 : same;
  std::move_backward(parsed_records.begin(), last, last + 1);
  parsed_records.front() = std::move(p);
}

// Hot readers (a server finding its media roots for every file it sends)
// would read the file thousands of times a second though it hardly ever
// changes. The system tells when anything in its folder changes: the folder
// is watched (inotify), and a record read from the file is given again, with
// no read, for as long as no change in the folder came in since. A change's
// event is queued before the call that made it returns, so a reader that
// starts after a save (of this process or any other) sees it, as it would by
// reading. Each check reads the watch's queue without waiting and counts
// what it finds per folder; a record is kept only when no change came
// between the check before its read and the check after it.
//
// A watch follows the folder, not its path: when a folder above is moved or
// a link on the path retargeted, the path names another folder, whose
// changes the watch does not see. So every answer without a read first
// checks that the path still names the watched folder (one stat).
struct Watched {
  int wd = -1;
  std::uint64_t changes = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::mutex watch_mu;  // guards everything below; nothing is locked under it
int watch_fd = -2;    // -2 not yet opened, -1 not available
std::map<std::string, Watched> watched;  // config folder -> its watch
struct ReadUnchanged {
  std::string folder;
  std::uint64_t changes = 0;  // the folder's count when the record's read began
  std::shared_ptr<const Parsed> parsed;
};
std::map<std::string, ReadUnchanged> unchanged;  // prefs.json path -> last record read with the watch on
constexpr std::size_t kWatchedMost = 8;

void forget_folder(std::map<std::string, Watched>::iterator it) {
  for (auto u = unchanged.begin(); u != unchanged.end();)
    u = u->second.folder == it->first ? unchanged.erase(u) : std::next(u);
  watched.erase(it);
}

// Takes in every queued event. An event about another file of the folder
// changes nothing here; the folder's own removal or move ends its watch; a
// full queue counts as a change everywhere.
void take_events() {
  if (watch_fd < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(watch_fd, buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        for (auto& [folder, w] : watched) ++w.changes;
        unchanged.clear();
        continue;
      }
      auto it = std::find_if(watched.begin(), watched.end(), [&](const auto& w) { return w.second.wd == e->wd; });
      if (it == watched.end()) continue;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(watch_fd, e->wd);
        forget_folder(it);
        continue;
      }
      if (e->len == 0 || std::string_view(e->name) == kFileName) ++it->second.changes;
    }
  }
}

std::shared_ptr<const Parsed> unchanged_since_read(const std::string& key) {
  take_events();
  auto u = unchanged.find(key);
  if (u == unchanged.end()) return nullptr;
  auto w = watched.find(u->second.folder);
  if (w == watched.end() || w->second.changes != u->second.changes) {
    unchanged.erase(u);
    return nullptr;
  }
  struct stat st{};
  if (::stat(w->first.c_str(), &st) != 0 || st.st_dev != w->second.dev || st.st_ino != w->second.ino) {
    ::inotify_rm_watch(watch_fd, w->second.wd);
    forget_folder(w);
    return nullptr;
  }
  return u->second.parsed;
}

// Local file systems, where every change passes through this kernel and is
// reported. On a network or FUSE file system a change made elsewhere is not,
// so a folder there is read every time.
bool changes_reported(const std::string& folder) {
  struct statfs fs{};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x9123683E:  // btrfs
    case 0x58465342:  // xfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
      return true;
    default:
      return false;
  }
}

// Watches `dir` (once), returning its change count to stamp a read with;
// nothing when it cannot be watched, and the file is then read every time.
std::optional<std::uint64_t> watch_folder(const std::filesystem::path& dir) {
  if (watch_fd == -2) watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0) return std::nullopt;
  const std::string folder = dir.string();
  auto it = watched.find(folder);
  if (it == watched.end()) {
    if (watched.size() >= kWatchedMost) {
      ::inotify_rm_watch(watch_fd, watched.begin()->second.wd);
      forget_folder(watched.begin());
    }
    // Taken before the watch: a folder swapped in between is then one
    // whose identity differs at the first check, and is watched again.
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !changes_reported(folder)) return std::nullopt;
    int wd = ::inotify_add_watch(watch_fd, folder.c_str(),
                                 IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return std::nullopt;
    // Two names of one folder share a watch; the system gives it once.
    for (auto& [other, w] : watched)
      if (w.wd == wd) return std::nullopt;
    it = watched.emplace(folder, Watched{wd, 0, st.st_dev, st.st_ino}).first;
  }
  return it->second.changes;
}

void note_read(const std::string& key, const std::string& folder, std::uint64_t since,
               std::shared_ptr<const Parsed> parsed) {
  take_events();
  auto w = watched.find(folder);
  if (w == watched.end() || w->second.changes != since) return;  // changed while being read
  unchanged[key] = ReadUnchanged{folder, since, std::move(parsed)};
}

// `shared`, when given, receives the shared parse behind an Ok record, and
// the record's own copy of it is then left out.
StoredPrefs read_at(const std::filesystem::path& path, std::shared_ptr<const Parsed>* shared = nullptr) {
  StoredPrefs s;
  FileRead f = read_file(path, kMaxPrefsBytes);
  if (f.status == ReadStatus::NotFound) {
    s.prefs = default_prefs();
    return s;
  }
  if (f.status == ReadStatus::Failed || f.status == ReadStatus::TooLarge) {
    s.state = StoredPrefs::State::Bad;
    s.reason = f.error;
    std::error_code ec;
    s.is_folder = std::filesystem::is_directory(path, ec);
    s.prefs = default_prefs();
    return s;
  }
  const std::string key = path.string();
  if (auto before = parsed_before(key, f.bytes)) {
    s.state = StoredPrefs::State::Ok;
    if (shared) {
      *shared = std::move(before);
    } else {
      s.prefs = before->prefs;
    }
    return s;
  }
  std::string_view text = f.bytes;
  text = json::strip_one_bom(text);
  auto parsed = read_json_text<AppPrefs>(text);
  if (!parsed.ok()) {
    s.state = StoredPrefs::State::Bad;
    s.reason = parsed.error();
    s.prefs = default_prefs();
    return s;
  }
  s.state = StoredPrefs::State::Ok;
  s.prefs = sanitize_prefs(std::move(*parsed));
  auto made = std::make_shared<const Parsed>(Parsed{key, std::move(f.bytes), s.prefs});
  if (shared) *shared = made;
  remember_parsed(std::move(made));
  return s;
}

// Caller holds write_lock(path). A file we could not read is moved aside before
// it is replaced, so a hand edit gone wrong is never silently lost.
Status write_locked(const std::filesystem::path& path, const StoredPrefs& stored, const AppPrefs& p) {
  if (stored.state == StoredPrefs::State::Bad && !stored.is_folder) {
    if (!keep_aside_bad(path, "store", stored.reason))
      return err(path.filename().string() + " cannot be read and cannot be kept aside; not overwritten");
  }
  // It holds the sync key: readable by the user only.
  return write_secret_file(path, write_pretty(p));
}

}  // namespace

std::filesystem::path prefs_path(const std::filesystem::path& dir) { return dir / kFileName; }

AppPrefs load_prefs(const std::filesystem::path& dir) { return read_at(prefs_path(dir)).prefs; }

std::shared_ptr<const AppPrefs> load_prefs_shared(const std::filesystem::path& dir) {
  const auto path = prefs_path(dir);
  const std::string key = path.string();
  std::optional<std::uint64_t> since;
  {
    std::lock_guard lock(watch_mu);
    if (auto same = unchanged_since_read(key)) return std::shared_ptr<const AppPrefs>(same, &same->prefs);
    since = watch_folder(dir);
  }
  std::shared_ptr<const Parsed> parsed;
  StoredPrefs s = read_at(path, &parsed);
  if (!parsed) return std::make_shared<const AppPrefs>(std::move(s.prefs));
  // A prefs.json that is a link may change where the folder's watch cannot
  // see: such a file is read every time.
  struct stat st{};
  if (since && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard lock(watch_mu);
    note_read(key, dir.string(), *since, parsed);
  }
  return std::shared_ptr<const AppPrefs>(parsed, &parsed->prefs);
}

StoredPrefs read_stored_prefs(const std::filesystem::path& dir) { return read_at(prefs_path(dir)); }

Result<PrefsChange> update_prefs(const std::filesystem::path& dir, const std::function<void(AppPrefs&)>& change) {
  const auto path = prefs_path(dir);
  std::lock_guard lock(write_lock(path));
  FileLock instances = FileLock::acquire(path);
  StoredPrefs stored = read_at(path);
  PrefsChange c{stored.prefs, stored.prefs};
  change(c.now);
  c.now = sanitize_prefs(std::move(c.now));
  TAVIX_TRY(write_locked(path, stored, c.now));
  return c;
}

Status write_prefs(const std::filesystem::path& dir, const AppPrefs& p) {
  const auto path = prefs_path(dir);
  std::lock_guard lock(write_lock(path));
  FileLock instances = FileLock::acquire(path);
  return write_locked(path, read_at(path), p);
}

}  // namespace tavix::prefs
