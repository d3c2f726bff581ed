/*
 * Keeps the download records in memory, newest first, and mirrors them to a JSON file and to the
 * page. Changes are made under mu_; save() and push() then take it again themselves, so neither
 * may be called while it is held. The file is read once, and that load replaces the whole list, so
 * it has to come before any change that should last.
 */
#include "downloads/list.h"

#include <algorithm>
#include <system_error>

#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "platform/page_hooks.h"
#include "records/codec.h"

namespace tavix::downloads {

namespace fs = std::filesystem;

DownloadList::DownloadList(ListDeps deps) : deps_(std::move(deps)) {}

fs::path DownloadList::json_path() const {
  return deps_.config.empty() ? fs::path() : deps_.config / "downloads.json";
}

std::uint64_t DownloadList::now_ns() const {
  if (deps_.wall_ns) return deps_.wall_ns();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() > 0 ? static_cast<std::uint64_t>(ns.count()) : 0;
}

std::uint64_t DownloadList::now_ms() const { return now_ns() / 1'000'000; }

// With 500 as the last number, a clock reading of 480 gives "d501" and one of 900 gives "d900".
std::string DownloadList::new_id() {
  std::uint64_t now = now_ns();
  std::lock_guard lk(id_mu_);
  // A clock that repeats a value (or steps back) must not repeat an id.
  last_id_ns_ = std::max(now, last_id_ns_ + 1);
  return "d" + std::to_string(last_id_ns_);
}

void DownloadList::insert_front(std::vector<Entry>& list, Entry e) {
  list.insert(list.begin(), std::move(e));
  if (list.size() > kMaxRecords) list.resize(kMaxRecords);
}

void DownloadList::load_once() {
  // Threads that arrive during the load wait until it is done. Nothing called in here may call
  // load_once() again, since re-entering the same flag would deadlock.
  std::call_once(load_once_, [this] {
    std::vector<Entry> loaded;
    bool repaired = false;
    fs::path path = json_path();
    FileRead file = path.empty() ? FileRead{} : read_file(path);
    std::string_view text = file.bytes;
    if (file.status == ReadStatus::Ok) {
      // The strict reader refuses a byte-order mark, repeated keys and
      // numbers that are negative or fractional: the whole file then reads
      // as empty.
      if (auto list = read_json_text<std::vector<Download>>(text); list.ok()) {
        for (Download& d : *list) {
          // An empty state is treated like a running one: no operation stands behind a record read
          // from the file, so it could never finish.
          if (d.state.empty() || d.state == kActive) {
            d.state = std::string(kFailed);
            d.error = tr("未完成");
            // The real end is unknown, so the start time stands in for a missing one.
            if (d.endedAt == 0) d.endedAt = d.startedAt;
            repaired = true;
          }
          // Records past the 200th are dropped from the end, the oldest ones; that alone does not
          // cause a rewrite.
          if (loaded.size() < kMaxRecords) loaded.push_back(Entry{std::move(d), {}});
        }
      }
    }
    {
      std::lock_guard lk(mu_);
      entries_ = std::move(loaded);
    }
    if (repaired) save();
  });
}

void DownloadList::save() {
  fs::path path = json_path();
  if (path.empty()) return;
  std::string text;
  {
    // Only the copy and its text are made under the lock; the slow write comes after it.
    std::lock_guard lk(mu_);
    std::vector<Download> all;
    all.reserve(entries_.size());
    for (const Entry& e : entries_) all.push_back(e.d);
    text = write_pretty(all);
  }
  if (Status st = write_file_atomic(path, text); !st) log_line("dl", "could not write downloads.json: " + st.error());
}

std::vector<Download> DownloadList::snapshot() const {
  std::lock_guard lk(mu_);
  std::vector<Download> out;
  std::size_t n = std::min(entries_.size(), kPageRecords);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(entries_[i].d);
  return out;
}

bool DownloadList::any_active() const {
  std::lock_guard lk(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.d.state == kActive; });
}

void DownloadList::push(bool forced) {
  {
    Clock& clock = deps_.clock ? *deps_.clock : real_clock();
    Clock::time_point now = clock.now();
    std::lock_guard lk(push_mu_);
    // After a push at 0 ms, an unforced one at 60 ms is dropped and one at 100 ms goes out. Forced
    // pushes restart the spacing too.
    if (!forced && pushed_ && now - last_push_ < kPushSpacing) return;
    pushed_ = true;
    last_push_ = now;
  }
  if (!deps_.shell) return;
  platform::push_download_badge(deps_.shell, any_active());
  platform::push_page_hook(deps_.shell, platform::HookPush::DownloadRows, write_compact(snapshot()));
}

void DownloadList::clear() {
  // Load first, or a later first load would replace the list this leaves behind.
  load_once();
  {
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [](const Entry& e) { return e.d.state != kActive; });
  }
  save();
  push(true);
}

void DownloadList::fail_active_on_exit() {
  load_once();
  bool changed = false;
  {
    // One clock reading, so all records failed here share the same end time.
    std::uint64_t now = now_ms();
    std::lock_guard lk(mu_);
    for (Entry& e : entries_) {
      if (e.d.state != kActive) continue;
      e.d.state = std::string(kFailed);
      e.d.error = tr("应用退出");
      e.d.endedAt = now;
      changed = true;
    }
  }
  if (changed) save();
}

}  // namespace tavix::downloads
