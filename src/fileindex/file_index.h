// The file index: the table of the machine's file names the file search
// answers from, behind the engine interface of filesearch/engine.h.
//
// It starts with the first search job (engine()): its thread "file-index"
// loads the saved table when there is one (a query meanwhile waits for it,
// within the asker's 5 s), then walks the roots afresh at idle I/O priority
// and swaps the new table in. Until a table is there a query fails as an
// engine that is not running (error 2). The table is kept current by
// inotify (watches.h: a watch per folder within a quarter of the user's
// limit); folders past the budget are re-listed every 10 minutes, and after
// the kernel dropped events (IN_Q_OVERFLOW) the next re-list covers every
// folder (a walk). The table is saved (atomic, mode 0600) every 10 minutes
// and when the index stops; a saved table that cannot be read is kept aside
// as "<name>.bad" and a full walk runs.
//
// The index reads no environment: its roots, files and clock are given.
//
// Threads: start(), stop(), engine() belong to the owner (the program;
// engine() is called from the search thread's factory, start() is safe
// against that). The table is owned by the index thread; the search
// thread's queries read it under one mutex, which the index thread holds
// only to swap in a finished walk or to apply a batch of changes. Nothing
// else waits while that mutex is held. The introspection functions are
// safe from any thread (tests and the benchmark).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "filesearch/engine.h"
#include "fileindex/table.h"
#include "platform/loop_thread.h"

namespace tavix::fileindex {

inline constexpr std::chrono::minutes kRelistEvery{10};
inline constexpr std::chrono::minutes kSaveEvery{10};
// The saved table's name in the local data folder.
inline constexpr std::string_view kSavedTableFile = "file-index.bin";

struct FileIndexOptions {
  // The folders to walk (default_roots, or the override); a folder inside
  // another is reached by that one's walk.
  std::vector<std::string> roots;
  std::filesystem::path saved;  // the saved table; empty: none kept
  Clock* clock = nullptr;       // the re-list and save times; null: the real clock
  // The user's inotify limit; none: /proc/sys/fs/inotify/max_user_watches.
  std::optional<std::size_t> max_user_watches;
  // Called on the index thread after each folder a full walk lists, and
  // while a saved table is being read (before it answers): tests hold the
  // thread there to query in between.
  std::function<void(std::string_view folder)> folder_listed;
  std::function<void()> loading;
};

// A query's outcome: none when no table is there yet.
using IndexAnswer = std::optional<QueryAnswer>;

class FileIndex {
 public:
  explicit FileIndex(FileIndexOptions opts);
  ~FileIndex();  // stop()
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  // Starts the index thread (once; never after stop()).
  void start();
  // Ends the thread, which saves the table first (bounded wait).
  void stop();
  // An engine over this index for the search thread; starts the index.
  std::unique_ptr<filesearch::SearchEngine> engine();

  // A query as the engine runs it: waits while a saved table loads (up to
  // `wait`), none when there is no table.
  IndexAnswer query(std::string_view query, bool match_path, std::uint32_t max,
                    std::chrono::milliseconds wait = std::chrono::seconds(5));

  // What the index holds now.
  std::size_t entries() const;
  std::size_t memory_bytes() const;
  std::size_t watch_count() const;
  std::vector<std::string> watched_folders() const;
  std::size_t walks_done() const;          // full walks finished
  std::size_t relists_done() const;        // re-list rounds finished
  std::size_t last_relist_folders() const;  // folders the last round listed
  // As if the kernel had reported IN_Q_OVERFLOW.
  void inject_overflow();
  // Makes the thread look at its clock and watches now.
  void wake();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::mutex start_mu_;
  bool started_ = false, stopped_ = false;
  platform::LoopThread thread_;
};

}  // namespace tavix::fileindex
