// File helpers shared by every store: whole-file reads that tell "not found"
// apart from other failures, atomic replacement (a file that holds a
// credential readable by its owner only), and keeping a damaged file aside
// before anything overwrites it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/result.h"

namespace tavix {

// TooLarge: a regular file over the caller's bound; its bytes are not read.
enum class ReadStatus { Ok, NotFound, Failed, TooLarge };

struct FileRead {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;  // the content when status is Ok
  std::string error;  // the reason when status is Failed
  // The OS error number (errno) behind NotFound or Failed; 0 when the refusal
  // is the reader's own (a FIFO, socket or device in the file's place).
  int code = 0;
};

// Only a regular file is read (a FIFO, socket or device in its place fails
// at once and is left untouched); a folder fails with "is a directory".
FileRead read_file(const std::filesystem::path& path,
                   std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// The permission bits of a file that holds a credential (a token, a key, a
// password hash) and of a folder that holds such files: the owner's only.
inline constexpr unsigned kSecretFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

struct WriteOptions {
  bool fsync = true;          // flush to disk before the rename
  unsigned mode = 0644;       // permission bits of the file written
  // Permission bits (before the umask) of the folders the write creates;
  // folders that exist are left as they are.
  unsigned folder_mode = 0777;
  // The temp file's exact name in the target's folder; empty: a name of
  // its own for every write of this process.
  std::string temp_name{};
  bool no_follow = false;     // refuse a temp name that is a symbolic link
  // Leave the temp file behind when a step fails (after a failed rename it
  // holds the complete new content); otherwise it is removed.
  bool keep_temp_on_failure = false;
  bool sync_folder = false;   // after the rename, flush the folder too
};

// Where an atomic write stopped, and the OS error number (errno) it met.
struct WriteFailure {
  enum class Step {
    Folder,  // creating the target's folder
    Temp,    // opening, writing, flushing or closing the temp file
    Rename,  // renaming the temp file over the target
  };
  Step step = Step::Temp;
  int code = 0;
};

// Writes a temp file in the same folder, flushes, renames it over `path`.
// A reader sees either the old or the new content, never a part of one.
// When `path` is a symbolic link, the file it leads to is replaced.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const WriteOptions& opts = {});

// The options of a file that holds a credential: written kSecretFileMode,
// its missing folders made kPrivateFolderMode, flushed before the rename.
WriteOptions secret_write_options();

// write_file_atomic with secret_write_options(): another local user can
// read neither the new file nor, at any moment, its temp file.
Status write_secret_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and its missing parents with `mode` (before the umask), as
// mkdir -p -m does; what exists is left as it is. Fails when `dir` cannot
// be made or is something other than a folder.
std::error_code make_folders(const std::filesystem::path& dir, unsigned mode);

// The same write for callers that word the failure themselves: nothing on
// success, else the step and the OS error number. A failed flush of the
// folder after the rename is not a failure (the new content is in place).
std::optional<WriteFailure> write_file_atomic_os(const std::filesystem::path& path, std::string_view bytes,
                                                 const WriteOptions& opts = {});
// The same write of the pieces one after the other, for a file whose header
// and body are held apart (a large body is not copied to join them).
std::optional<WriteFailure> write_file_atomic_os(const std::filesystem::path& path,
                                                 std::initializer_list<std::string_view> pieces,
                                                 const WriteOptions& opts = {});

// An atomic write for a caller that learns the target's name only after the
// bytes are written (a large file written while its name is still being
// decided): the constructor writes the pieces to a temp file of the
// process's own in `dir` (a name remove_stale_temp_files knows), commit()
// renames it over the target, which must be in the same folder. A value
// dropped or moved over before its commit removes its temp file.
// `keep_temp_on_failure` and `temp_name` of the options do not apply.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const std::filesystem::path& dir, std::initializer_list<std::string_view> pieces,
             const WriteOptions& opts = {});
  StagedFile(StagedFile&& o) noexcept { *this = std::move(o); }
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { discard(); }

  // Why the temp file could not be written; none when it was.
  const std::optional<WriteFailure>& failure() const { return failure_; }
  // Renames the temp file over `path` (a symbolic link is followed as
  // write_file_atomic follows it). Once: a second call, or one on a failed
  // or empty value, fails.
  std::optional<WriteFailure> commit(const std::filesystem::path& path);
  void discard();

 private:
  std::filesystem::path temp_;
  std::optional<WriteFailure> failure_;
  WriteOptions opts_;
};

// Removes the temp files of atomic writes ("<name>.tmp<pid>.<n>") in dir
// whose process no longer runs (a writer killed mid-write). Returns how many.
int remove_stale_temp_files(const std::filesystem::path& dir);

// "<path><suffix>", or when that exists "<path><suffix>.1", ".2", ...: the
// first name nothing occupies.
std::filesystem::path free_sibling_name(const std::filesystem::path& path, std::string_view suffix);

// Moves a file that failed to read to "<name>.bad" (the next free name,
// "<name>.bad.1" and on, when an earlier one is there: that one is kept)
// and logs it under `tag`. Returns false when it could not be moved.
bool keep_aside_bad(const std::filesystem::path& path, std::string_view tag,
                    std::string_view reason);

// One version of a file as the file system sees it. Every write here
// renames a new file into place, so a write by anyone gives a new inode;
// size and modification time catch an editor that rewrites in place.
struct FileStamp {
  std::uintmax_t dev = 0;
  std::uintmax_t ino = 0;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of what `path` leads to; none when nothing is there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// An advisory lock (flock) on "<path>.lock", held from acquire until the
// value is destroyed or released. Another instance of the program on the
// same folder takes the same lock around its read-modify-write, so neither
// writes over what the other wrote in between. The lock file is never
// removed (removing it would let two holders lock two different files).
// When the lock file cannot be made (a read-only folder) nothing is held:
// the write that follows fails on its own. A missing folder is made
// kPrivateFolderMode, as the writes into it make theirs.
//
// Threads: flock locks belong to an open file, so two threads of one process
// also exclude each other; callers still keep their own mutex around it.
class FileLock {
 public:
  FileLock() = default;
  static FileLock acquire(const std::filesystem::path& path);
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavix
