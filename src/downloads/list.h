// The downloads list: one Download record per file the site windows
// downloaded, newest first, at most 200, mirrored to downloads.json in the
// configuration folder and pushed to the dock's indicator and the
// downloads page. Records read from the file that were still running when
// the program last stopped are failed ("未完成") at load; running records
// are failed ("应用退出") at exit.
//
// Ids are "d" + nanoseconds since the epoch, and strictly increase within
// the process (a clock that repeats or steps back still gives a new id), so
// an id or a download key never names two downloads.
//
// Threads: every function is safe from any thread. The list sits behind one
// mutex, held for short sections and never during a file write or a push;
// with_list() runs the caller's function under it (the tracker's lookups).
// The push clock has a mutex of its own, never held with the list's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/shell.h"
#include "records/downloads.h"

namespace tavix::downloads {

inline constexpr std::size_t kMaxRecords = 200;
inline constexpr std::size_t kPageRecords = 100;
// Unforced pushes go out at most this often, across all downloads.
inline constexpr std::chrono::milliseconds kPushSpacing{100};

inline constexpr std::string_view kActive = "active";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kFailed = "failed";

// A record and the key of the download operation behind it ("" for
// records read from the file); the key is never written.
struct Entry {
  Download d;
  std::string op_key;
};

struct ListDeps {
  std::filesystem::path config;       // downloads.json's folder; empty: nothing read or written
  platform::Shell* shell = nullptr;   // where pushes go; null: nowhere
  Clock* clock = nullptr;             // the push spacing; null: the real clock
  std::function<std::uint64_t()> wall_ns;  // nanoseconds since the epoch; null: the system clock
};

class DownloadList {
 public:
  explicit DownloadList(ListDeps deps);

  std::filesystem::path json_path() const;
  // Loads downloads.json the first time only (later calls return at once):
  // a file that is missing, unreadable or not a valid list gives an empty
  // list; running records become failed and the file is then rewritten.
  void load_once();
  // Writes the whole list, atomically; a failure is logged.
  void save();
  // The first 100 records.
  std::vector<Download> snapshot() const;
  bool any_active() const;
  // The indicator, then the page's rows. Unforced: dropped when the last
  // push went out less than 100 ms before.
  void push(bool forced);
  // Removes every record that is not running, saves, pushes.
  void clear();
  // The exit: running records become failed ("应用退出"), saved once when
  // any changed. No push.
  void fail_active_on_exit();

  // A fresh id or key.
  std::string new_id();
  std::uint64_t now_ms() const;

  // fn(list) under the list's mutex.
  template <class F>
  auto with_list(F&& fn) {
    std::lock_guard lk(mu_);
    return fn(entries_);
  }
  // Puts the entry first, dropping the oldest beyond 200.
  static void insert_front(std::vector<Entry>& list, Entry e);

 private:
  std::uint64_t now_ns() const;

  ListDeps deps_;
  std::once_flag load_once_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::mutex id_mu_;
  std::uint64_t last_id_ns_ = 0;
  std::mutex push_mu_;
  bool pushed_ = false;  // none yet: the first unforced push goes out
  Clock::time_point last_push_{};
};

}  // namespace tavix::downloads
