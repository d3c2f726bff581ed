// What this machine's user has agreed to run. Items travel between machines
// by sync, and with them what they run (a command, a script, a host, a
// repository); whoever runs the sync server could otherwise have code run on
// every machine of the key. So a run starts by itself only when its runnable
// fields (kind, command, script, host, repo, entry) are ones the user saved
// or confirmed here; anything else waits for a confirmation on this machine.
//
// The record is confirmed_runs.json in the local data folder, which sync
// never carries: per item id, the SHA-256 of those fields (a few versions,
// newest last, so an undo back to an earlier one does not ask again). Only
// hashes are kept, so the file is no second copy of commands or scripts. A
// file that does not parse confirms nothing and is kept aside (.bad) at the
// next write.
// When the file does not exist yet, every item present at that start counts
// as confirmed (adopt_if_new): runs the user had before this record existed
// keep running.
//
// Threads: every method is safe from any thread. One plain mutex guards the
// record; under it only files are read and written (the advisory lock that a
// second instance on the same folder takes too), never another lock. The
// file is read again whenever another process replaced it.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileio.h"
#include "core/result.h"
#include "records/item.h"

namespace tavix::store {

inline constexpr std::string_view kConfirmedRunsFile = "confirmed_runs.json";
// Versions kept per item; the oldest goes first.
inline constexpr std::size_t kConfirmedPerItem = 4;
inline constexpr std::uintmax_t kMaxConfirmedBytes = 4 * 1024 * 1024;

// True for the kinds that run something on this machine.
bool runs_something(const Item& item);
// 64 lower-case hex digits: SHA-256 over the runnable fields, each preceded
// by its length, so no two different sets of fields give the same input.
std::string run_fields_hash(const Item& item);

class ConfirmedRuns {
 public:
  // file: where the record lives; empty: kept in memory only.
  explicit ConfirmedRuns(std::filesystem::path file);
  ConfirmedRuns(const ConfirmedRuns&) = delete;
  ConfirmedRuns& operator=(const ConfirmedRuns&) = delete;

  // An item that runs nothing is always confirmed.
  bool confirmed(const Item& item);
  // Records the item's runnable fields as the user's own.
  Status confirm(const Item& item);
  // Start-up: when no record exists yet, the items there are all count as
  // confirmed and the record is written (empty when none runs anything).
  Status adopt_if_new(const std::vector<Item>& items);

 private:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;
  // Reads the file again when it changed; mu_ held.
  void refresh_locked();
  Status write_locked();
  static void add(Map& m, const Item& item);

  std::filesystem::path file_;
  std::mutex mu_;
  Map known_;
  std::optional<FileStamp> stamp_;
  bool loaded_ = false;
  std::optional<std::string> bad_;  // why the file on disk did not parse
};

}  // namespace tavix::store
