#include "prefs/prefs_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/fileio.h"
#include "core/file_locks.h"
#include "json/strict.h"
#include "prefs/sanitize.h"

namespace tavix::prefs {
namespace {

constexpr const char* kFileName = "prefs.json";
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
  return write_file_atomic(path, write_pretty(p));
}

}  // namespace

std::filesystem::path prefs_path(const std::filesystem::path& dir) { return dir / kFileName; }

AppPrefs load_prefs(const std::filesystem::path& dir) { return read_at(prefs_path(dir)).prefs; }

std::shared_ptr<const AppPrefs> load_prefs_shared(const std::filesystem::path& dir) {
  std::shared_ptr<const Parsed> parsed;
  StoredPrefs s = read_at(prefs_path(dir), &parsed);
  if (parsed) return std::shared_ptr<const AppPrefs>(parsed, &parsed->prefs);
  return std::make_shared<const AppPrefs>(std::move(s.prefs));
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
