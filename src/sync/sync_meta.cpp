/*
 * Keeps the sync record in sync.json and makes the time stamps and device name that go with it.
 * Changes funnel through update_sync_meta, which loads, edits and writes under the caller's lock,
 * while plain loads take none. The stored stamp can be missing, so readers that need a time fall
 * back to the modification time of items.json.
 */
#include "sync/sync_meta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "core/fileio.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "core/ranked_mutex.h"

namespace tavix::sync {
namespace fs = std::filesystem;
namespace {


// Keeps the default record and the reason for it together: a reader needs only the record, but a
// writer must know that a damaged file is about to be replaced.
struct Loaded {
  SyncMeta meta;
  std::optional<std::string> damaged;  // the file exists but did not read
};

Loaded load(const fs::path& dir) {
  Loaded out;
  FileRead r = read_file(sync_path(dir));
  // A missing file is not damage: `damaged` stays empty, and the next update simply creates the
  // file.
  if (r.status == ReadStatus::NotFound) return out;
  if (r.status == ReadStatus::Failed) {
    out.damaged = r.error;
    return out;
  }
  if (!text::utf8_valid(r.bytes)) {
    out.damaged = "not UTF-8";
    return out;
  }
  auto parsed = read_json_text<SyncMeta>(r.bytes);  // a byte-order mark fails here
  if (parsed.ok())
    out.meta = std::move(parsed).value();
  else
    out.damaged = parsed.error();
  return out;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so a leap day falls at the end of its year. For day 0, z is
  // 719468, era 4, doe 135080, yoe 369 and doy 306; mp 10 then gives 1 January, and the m <= 2
  // step turns 1969 into 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

fs::path sync_path(const fs::path& dir) { return dir / "sync.json"; }

SyncMeta load_sync_meta(const fs::path& dir) { return load(dir).meta; }

// fn runs with the lock held, so it must be short and must not update the record again through the
// same lock.
SyncMeta update_sync_meta(const fs::path& dir, RankedMutex& lock, const std::function<void(SyncMeta&)>& fn) {
  std::lock_guard lk(lock);
  Loaded l = load(dir);
  fn(l.meta);
  fs::path path = sync_path(dir);
  // A damaged file that cannot be kept aside is not overwritten.
  if (l.damaged && !keep_aside_bad(path, "store", *l.damaged)) return l.meta;
  (void)write_file_atomic(path, write_pretty(l.meta));
  return l.meta;
}

std::string format_rfc3339(std::int64_t secs) {
  if (secs < 0) return "";
  // 90061 seconds are 1 day and 3661 seconds, which gives "1970-01-02T01:01:01+00:00".
  std::int64_t days = secs / 86400, rem = secs % 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld+00:00", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem % 3600 / 60),
                static_cast<long long>(rem % 60));
  return buf;
}

std::string now_rfc3339() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_rfc3339(s.count());
}

std::string sync_updated_at(const fs::path& dir) {
  SyncMeta m = load_sync_meta(dir);
  // A stored stamp wins even if items.json is newer on disk; the file's time only stands in when
  // no stamp exists.
  if (!m.updatedAt.empty()) return m.updatedAt;
  struct stat st {};
  if (::stat((dir / "items.json").c_str(), &st) != 0) return "";
  return format_rfc3339(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

SyncMeta get_sync_meta(const fs::path& dir) {
  SyncMeta m = load_sync_meta(dir);
  // Decided from the stored fields before the fallback is applied. Otherwise the modification time
  // of items.json would give a machine that never synced a time to compare.
  bool never_synced = m.updatedAt.empty() && m.lastSyncAt.empty();
  m.updatedAt = never_synced ? std::string() : sync_updated_at(dir);
  return m;
}

SyncMeta set_sync_meta(const fs::path& dir, RankedMutex& lock, const SyncMetaPatch& p) {
  // Present and empty differ: an error of "" clears the stored error, while an absent one leaves
  // it. The fields are set under the lock, on the record just read.
  return update_sync_meta(dir, lock, [&](SyncMeta& m) {
    if (p.status) m.status = *p.status;
    if (p.error) m.error = *p.error;
    if (p.serverRev) m.serverRev = *p.serverRev;
    if (p.lastSyncAt) m.lastSyncAt = *p.lastSyncAt;
    if (p.peers) m.peers = *p.peers;
  });
}

void touch_sync_meta(const fs::path& dir, RankedMutex& lock, std::string_view sync_key) {
  // Without a sync key the file is neither read nor created.
  if (sync_key.empty()) return;
  update_sync_meta(dir, lock, [](SyncMeta& m) { m.updatedAt = now_rfc3339(); });
}

std::string device_name(const std::optional<std::string>& computer_name) {
  // A name that is given but blank or not UTF-8 goes straight to the fixed name; the host name is
  // only asked for when none was given.
  if (computer_name) {
    std::string_view t = text::trim(*computer_name);
    if (!t.empty() && text::utf8_valid(t)) return std::string(t);
    return "TavixDock";
  }
  // Zero-filled and read with one byte to spare, because gethostname need not terminate a name it
  // cuts short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string_view t = text::trim(host);
    if (!t.empty() && text::utf8_valid(t)) return std::string(t);
  }
  return "TavixDock";
}

}  // namespace tavix::sync
