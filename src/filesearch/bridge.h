// The bridge to the search engine: one thread, "file-search", makes every
// engine call; askers queue jobs and wait for their own answer.
//
// Jobs come from two requesters, the file search panel (0) and the phone
// (1). While a query runs, later jobs queue; when the thread takes the queue
// it keeps only the newest job of each requester, in the order the
// requesters first appeared, and the askers of the jobs dropped are
// answered "已被更新的输入取代" at once. An asker waits at most 5 s from its
// submission (queueing included), then answers "Everything 查询超时"; the
// engine's late answer is dropped. Texts are made in the asker's language:
// the job carries it and the thread speaks it for that job.
//
// Threads: submit() from any thread, blocking the caller up to 5 s; the
// thread starts on the first submission and holds the engine (made there by
// the factory, released when the thread ends). stop() (an exit step) ends
// it; a job still queued then, and every later submission, is answered
// "文件搜索线程已退出". Nothing here is ever held while the engine runs
// except by the search thread itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "filesearch/engine.h"
#include "platform/loop_thread.h"
#include "records/files.h"

namespace tavix::filesearch {

inline constexpr std::chrono::seconds kSearchWait{5};
enum class Requester : std::uint8_t { Panel = 0, Phone = 1 };

// One engine query and its rows as hits (the search thread's work).
Result<FileSearchResult> engine_query(SearchEngine& engine, const std::string& query, std::uint32_t limit,
                                      bool match_path);

class SearchBridge {
 public:
  // `factory` null, or making no engine: every query answers
  // "Everything 未运行". `clock` measures the askers' wait.
  SearchBridge(EngineFactory factory, Clock& clock);
  ~SearchBridge();
  SearchBridge(const SearchBridge&) = delete;
  SearchBridge& operator=(const SearchBridge&) = delete;

  Result<FileSearchResult> submit(std::string query, std::uint32_t limit, bool match_path, Requester who);

  // Ends the thread (bounded wait); later submissions are refused.
  void stop();
  // Whether the thread was ever started (a blank query never starts it).
  bool started() const;

  struct Queue;  // shared with the thread

 private:
  EngineFactory factory_;
  Clock& clock_;
  std::shared_ptr<Queue> queue_;
  std::atomic<bool> stopped_{false};  // set first by stop(): no thread starts after it
  mutable std::mutex start_mu_;       // the thread's start and its stop, never together
  bool started_ = false;
  platform::LoopThread thread_;
};

}  // namespace tavix::filesearch
