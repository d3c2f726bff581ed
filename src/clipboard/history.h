// The clipboard history of the running program: one list of entries, newest
// first, persisted as clipboard.json in the configuration folder, with each
// entry's bulky content in the files beside it (clipboard/entry_files.h).
// Everything that adds, removes, reorders, pins or reads entries goes
// through this object; after every change the rows are pushed to the
// clipboard panel.
//
// Limits: 500 entries and 50 unpinned images; pinned entries are never
// removed by them. Entry ids are the wall clock in milliseconds and a
// counter of this object, both in lower-case hexadecimal, joined by "-".
//
// Another instance of the program may run on the same folder. Every
// change is one turn: take the advisory lock on clipboard.json.lock, merge
// what the other instance wrote since this one last read or wrote the file
// (by id: its new entries, pins, favourites and removals; this instance's
// own changes since then win), change the list, write the entry files and
// the list naming them, release. A start loads and sweeps orphaned entry
// files in a turn too, so a file another instance's list names is never
// swept.
//
// Threads: every method is safe from any thread. The list has one lock
// (rank "clip history"), held while the list is searched and changed and,
// when an entry is stored, while its files are written (a picture's .bmp is
// written before and only renamed under it). A turn holds a lock of its own
// taken first ("clip json write") and the file lock; clipboard.json is
// written with the list's lock released, from a copy. The thumbnail
// cache's lock is never held together with the list's. The first call of
// any method loads clipboard.json once; callers that arrive meanwhile wait
// for that load. The push callback is called with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard/dib.h"
#include "clipboard/entry_files.h"
#include "clipboard/thumb_cache.h"
#include "core/fileio.h"
#include "core/ranked_mutex.h"
#include "core/result.h"
#include "records/clip.h"

namespace tavix::clipboard {

inline constexpr std::size_t kClipMaxEntries = 500;
inline constexpr std::size_t kClipMaxImages = 50;
inline constexpr std::size_t kClipPreviewChars = 600;

// A candidate for a new entry.
struct TextCapture {
  std::string text;
};
struct ImageCapture {
  std::string dib;  // the packed DIB exactly as taken
  DibInfo info;     // parse_dib of it
  std::uint32_t format = 0;
  // clip_content_hash("image", dib) when the capture made it while
  // decoding; empty: the store makes it.
  std::string hash;
};
struct FilesCapture {
  std::vector<std::string> paths;
};
using ClipCapture = std::variant<TextCapture, ImageCapture, FilesCapture>;

// Milliseconds since the Unix epoch (0 before it).
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_ms();

struct ClipHistoryOptions {
  std::filesystem::path config_dir;  // empty: unknown, nothing is read or written
  WallClock now_ms;                  // empty: the system clock
  // Receives the rows as compact JSON text after every change.
  std::function<void(std::string rows_json)> push_rows;
};

// A picture as PNG (colour type 6, 8 bits a channel).
struct ClipPng {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::string png;
};

class ClipHistory {
 public:
  explicit ClipHistory(ClipHistoryOptions opts);
  ClipHistory(const ClipHistory&) = delete;
  ClipHistory& operator=(const ClipHistory&) = delete;

  // Loads clipboard.json the first time; later calls return at once. A file
  // that exists but cannot be read is kept aside as clipboard.json.bad, and
  // while such a copy exists no file of cliptxt or clipimg is swept.
  void ensure_loaded();

  // Files the capture as the newest entry (or moves the entry with the same
  // content up, keeping its id and pin) and returns the entry's id. The id
  // may already be gone when the limits removed the new entry at once.
  std::string store(const ClipCapture& capture);

  std::vector<ClipRow> rows();
  // `enabled` is the clipEnabled preference, read by the caller.
  ClipStatus status(bool enabled);
  // Error "这条记录已经不在了" for an unknown id.
  Status set_fav(std::string_view id, bool fav);
  void remove(std::string_view id);  // an unknown id does nothing
  // Every entry, pinned ones too, and every .bmp and .txt in the two folders.
  void clear();
  void move_to_top(std::string_view id);
  // The full text (the preview when its file is gone; "" for an image), or
  // none for an unknown id.
  std::optional<std::string> full_text(std::string_view id);
  // A copy of the entry with this id.
  std::optional<ClipEntry> find(std::string_view id);
  // The snapshot the clip editor, the notes and the drag work from.
  std::optional<ClipEditTarget> target(std::string_view id);
  // The image entry's bitmap (or its thumbnail) as PNG; none for an unknown
  // id, another kind, a missing or short file or a layout not converted.
  std::optional<ClipPng> image_png(std::string_view id, bool thumbnail);

  // Merges what another instance wrote and rewrites clipboard.json from
  // the list when it differs from the file.
  void save_json();
  std::optional<std::filesystem::path> json_path() const;

  // Set by the clipboard listener once it receives changes.
  void set_listening(bool on) { listening_.store(on); }
  bool listening() const { return listening_.load(); }

  const EntryFiles& files() const { return files_; }
  ThumbCache& thumbs() { return thumbs_; }

 private:
  // Held from a change's start to the write of its result.
  struct Turn {
    std::unique_lock<RankedMutex> w;
    FileLock file;
  };
  Turn begin_turn(bool merge = true);
  void merge_from_disk(const std::filesystem::path& path);  // in a turn
  void write_locked();                                       // in a turn
  void load();
  std::string new_id_locked(std::uint64_t now);
  bool same_content_locked(const ClipEntry& stored, const ClipEntry& fresh, std::string_view content);
  void push();

  ClipHistoryOptions opts_;
  EntryFiles files_;
  ThumbCache thumbs_;
  std::once_flag loaded_;
  std::atomic<std::uint64_t> counter_{0};
  std::atomic<bool> listening_{false};

  RankedMutex write_mu_{LockRank::ClipJsonWrite};
  std::uint64_t written_gen_ = 0;  // under write_mu_ (read under mu_ too)
  bool json_frozen_ = false;       // under write_mu_: a damaged file could not be kept aside
  // Under write_mu_: the list as this instance last read or wrote it, and
  // that file's stamp, which tells whether another instance wrote since.
  std::vector<ClipEntry> base_;
  std::optional<FileStamp> stamp_;

  RankedMutex mu_{LockRank::ClipHistory};
  std::vector<ClipEntry> list_;  // index 0 the newest
  std::uint64_t gen_ = 1;        // raised by every change of list_
};

// Applies the limits to a list ordered newest first; returns the removed
// entries in removal order (the caller deletes their files).
std::vector<ClipEntry> trim_clip_history(std::vector<ClipEntry>& list);

// The preview of a text: carriage returns dropped, runs of line feeds cut to
// two, at most 600 characters, white space trimmed at both ends.
std::string clip_preview(std::string_view text);

}  // namespace tavix::clipboard
