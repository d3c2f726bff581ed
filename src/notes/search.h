// The notes search: one worker thread, "note-search", that keeps the text of
// every note of the last root searched in memory and, before each search,
// re-lists the folders and re-reads only the notes whose time or size moved.
// A refresh with many notes to read (the first of all) reads them on up to
// five short-lived "note-read" helpers beside the worker, joined before it
// searches.
//
// Each request carries the page call's Reply and is answered exactly once,
// by whoever claims it first: the worker with the hits; the worker with
// "已被更新的输入取代" when a newer request was already waiting as it took
// this one; a timer with "笔记搜索超时" after 10 s. The loser says nothing,
// and the timer holds the request only weakly, so a search answered in time
// lets go of its call at once. No worker-pool thread ever waits on a search.
//
// Threads: submit() from any thread. The cache belongs to the worker alone:
// a refresh's "note-read" helpers are handed folder descriptors and give
// back finished entries, which the worker moves in after joining them.
// The destructor stops and joins the worker (a search in progress ends at
// its next note).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/commands.h"
#include "platform/loop_thread.h"
#include "records/notes.h"

namespace tavix::notes {

struct NoteCacheEntry {
  std::string book, name, name_lower, text;
  // The text's full lower-case mapping. Where that mapping is nothing but
  // A–Z lowered (the usual note of Chinese and English lines) it is not
  // kept: `lower_is_ascii` is set, `text_lower` stays empty and a match
  // lowers A–Z as it compares, so the cache holds each such note once.
  std::string text_lower;
  bool lower_is_ascii = false;
  std::uint64_t mtime = 0, size = 0;
  std::uint64_t seen_in = 0;  // the last refresh whose listing showed the file
};

struct NoteCache {
  std::filesystem::path root;
  std::unordered_map<std::string, NoteCacheEntry> notes;  // by full path
  std::uint64_t refreshes = 0;
};

using tavix::NoteHit;

inline constexpr std::uint64_t kMaxSearchedNote = 1'048'576;
inline constexpr std::size_t kMaxHits = 200;
inline constexpr std::chrono::seconds kSearchTimeout{10};

// The full Unicode lower-case mapping (vault::lower_unicode), taking the
// full mapping only for the stretches of text that need it: ASCII is lowered
// byte by byte and characters without case (CJK ideographs among them) are
// copied, so a note of Chinese and English lines costs little more than a
// copy.
std::string lower_note_text(std::string_view s);

// The query split at Unicode white space, each term lower-cased.
std::vector<std::string> search_terms(std::string_view query);

void refresh_note_cache(NoteCache& cache, const std::filesystem::path& root, std::string_view codeset);
std::vector<NoteHit> search_note_cache(const NoteCache& cache, const std::vector<std::string>& terms);

// The hits as the page reads them (keys in order).
std::string hits_json(const std::vector<NoteHit>& hits);

class NoteSearch {
 public:
  // `set_timer(delay, fn)` runs fn once after delay (the runtime's timers;
  // a test's hand-driven clock).
  using SetTimer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  NoteSearch(std::string codeset, SetTimer set_timer);
  ~NoteSearch();
  NoteSearch(const NoteSearch&) = delete;
  NoteSearch& operator=(const NoteSearch&) = delete;

  // Starts the worker on first use.
  void submit(std::filesystem::path root, std::vector<std::string> terms, kernel::Reply reply);

  // Run by the worker before each search (tests hold it on a gate).
  void set_before_search(std::function<void()> fn) { before_search_ = std::move(fn); }

 private:
  // One call's answer, claimed once by the worker or the timer.
  struct Pending {
    kernel::Reply reply;
    std::atomic<bool> claimed{false};
    bool claim() { return !claimed.exchange(true); }
  };
  struct Request {
    std::filesystem::path root;
    std::vector<std::string> terms;
    std::shared_ptr<Pending> pending;
  };
  void run(const platform::StopToken& token);

  std::string codeset_;
  SetTimer set_timer_;
  std::function<void()> before_search_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  bool started_ = false;
  bool failed_ = false;
  NoteCache cache_;  // the worker's alone
  platform::LoopThread thread_;  // last: stopped first
};

}  // namespace tavix::notes
