#include "core/fileio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "core/log.h"

namespace tavix {
namespace fs = std::filesystem;

FileRead read_file(const fs::path& path, std::uintmax_t max_bytes) {
  FileRead r;
  // Non-blocking, so that a FIFO or a device in a file's place cannot hold
  // the reader; anything but a regular file is then refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.code = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      r.status = ReadStatus::NotFound;
    } else {
      r.error = std::strerror(errno);
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.code = errno;
    r.error = std::strerror(errno);
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) r.code = EISDIR;
    r.error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return r;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    r.status = ReadStatus::TooLarge;
    r.error = "file too large (" + std::to_string(st.st_size) + " bytes)";
    return r;
  }
  // Room for the whole file at once: a large one is not copied again and
  // again as the string grows.
  r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      r.code = errno;
      r.error = std::strerror(errno);
      r.bytes.clear();
      ::close(fd);
      return r;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
    if (r.bytes.size() > max_bytes) {  // grew while being read
      ::close(fd);
      r.bytes.clear();
      r.status = ReadStatus::TooLarge;
      r.error = "file too large";
      return r;
    }
  }
  ::close(fd);
  r.status = ReadStatus::Ok;
  return r;
}

namespace {
// A config file that is a symbolic link (dotfile managers keep them so) is
// replaced at the end of its chain, so the link stays a link. A chain that
// loops or runs too long is left to the rename, which replaces the link.
fs::path write_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return path;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return path;
}
}  // namespace

std::optional<WriteFailure> write_file_atomic_os(const fs::path& link_or_path, std::string_view bytes,
                                                 const WriteOptions& opts) {
  return write_file_atomic_os(link_or_path, {bytes}, opts);
}

namespace {
std::atomic<unsigned> g_temp_seq{0};

// "<path>.tmp<pid>.<n>": a name of this process's own, which
// remove_stale_temp_files recognises once the process is gone.
fs::path own_temp_name(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(g_temp_seq.fetch_add(1));
  return tmp;
}

// Writes the pieces to `tmp` (created or truncated) and closes it. On a
// failure after the open, the file is removed unless the options keep it.
std::optional<WriteFailure> write_temp(const fs::path& tmp, std::initializer_list<std::string_view> pieces,
                                       const WriteOptions& opts) {
  using Step = WriteFailure::Step;
  auto fail = [&](int code) {
    if (!opts.keep_temp_on_failure) ::unlink(tmp.c_str());
    return WriteFailure{Step::Temp, code};
  };
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (opts.no_follow ? O_NOFOLLOW : 0);
  int fd = ::open(tmp.c_str(), flags, opts.mode);
  // Nothing of ours to remove: the name may be someone else's file.
  if (fd < 0) return WriteFailure{Step::Temp, errno};
  auto fail_open = [&](int code) {
    ::close(fd);
    return fail(code);
  };
  // A temp file left by an earlier run may carry wider permissions.
  if (::fchmod(fd, opts.mode) != 0) return fail_open(errno);
  for (std::string_view bytes : pieces) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_open(errno);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (opts.fsync && ::fsync(fd) != 0) return fail_open(errno);
  if (::close(fd) != 0) return fail(errno);
  return std::nullopt;
}

void sync_folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
}  // namespace

std::error_code make_folders(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  if (errno != ENOENT) return std::error_code(errno, std::system_category());
  const fs::path parent = dir.parent_path();
  // "a/b/" names "a/b" again as its parent: no step up, no loop.
  if (!parent.empty() && parent != dir) {
    if (auto ec = make_folders(parent, mode)) return ec;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  const int code = errno;
  // Made meanwhile by another thread or process: fine when a folder.
  if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::error_code(code, std::system_category());
}

WriteOptions secret_write_options() {
  WriteOptions o;
  o.mode = kSecretFileMode;
  o.folder_mode = kPrivateFolderMode;
  return o;
}

Status write_secret_file(const fs::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, secret_write_options());
}

std::optional<WriteFailure> write_file_atomic_os(const fs::path& link_or_path,
                                                 std::initializer_list<std::string_view> pieces,
                                                 const WriteOptions& opts) {
  using Step = WriteFailure::Step;
  const fs::path path = write_target(link_or_path);
  fs::path dir = path.parent_path();
  if (auto ec = make_folders(dir, opts.folder_mode)) return WriteFailure{Step::Folder, ec.value()};
  const fs::path tmp = opts.temp_name.empty() ? own_temp_name(path) : dir / opts.temp_name;
  if (auto f = write_temp(tmp, pieces, opts)) return f;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    if (!opts.keep_temp_on_failure) ::unlink(tmp.c_str());
    return WriteFailure{Step::Rename, code};
  }
  if (opts.sync_folder) sync_folder_of(path);
  return std::nullopt;
}

StagedFile::StagedFile(const fs::path& dir, std::initializer_list<std::string_view> pieces,
                       const WriteOptions& opts)
    : opts_(opts) {
  if (auto ec = make_folders(dir, opts.folder_mode)) {
    failure_ = WriteFailure{WriteFailure::Step::Folder, ec.value()};
    return;
  }
  opts_.keep_temp_on_failure = false;  // a staged file is never left behind
  temp_ = own_temp_name(dir / "staged");
  failure_ = write_temp(temp_, pieces, opts_);
  if (failure_) temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    temp_ = std::exchange(o.temp_, {});
    failure_ = std::exchange(o.failure_, std::nullopt);
    opts_ = o.opts_;
  }
  return *this;
}

void StagedFile::discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

std::optional<WriteFailure> StagedFile::commit(const fs::path& link_or_path) {
  if (failure_) return failure_;
  if (temp_.empty()) return WriteFailure{WriteFailure::Step::Rename, EINVAL};
  const fs::path path = write_target(link_or_path);
  if (::rename(temp_.c_str(), path.c_str()) != 0) {
    const int code = errno;
    discard();
    return WriteFailure{WriteFailure::Step::Rename, code};
  }
  temp_.clear();
  if (opts_.sync_folder) sync_folder_of(path);
  return std::nullopt;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& opts) {
  auto failure = write_file_atomic_os(path, bytes, opts);
  if (!failure) return {};
  if (failure->step == WriteFailure::Step::Folder)
    return err(std::error_code(failure->code, std::system_category()).message());
  return err(std::strerror(failure->code));
}

int remove_stale_temp_files(const fs::path& dir) {
  int removed = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // Names of write_file_atomic's own temp files: "<name>.tmp<pid>.<n>".
    std::string name = e.path().filename().string();
    auto at = name.rfind(".tmp");
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(name).substr(at + 4);
    auto dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) continue;
    auto digits = [](std::string_view v) {
      for (char c : v)
        if (c < '0' || c > '9') return false;
      return v.size() <= 9;
    };
    if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dot))));
    // Another live process (a second instance) may be writing it now.
    if (pid == ::getpid() || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    if (e.is_regular_file(rm) && fs::remove(e.path(), rm)) ++removed;
  }
  return removed;
}

fs::path free_sibling_name(const fs::path& path, std::string_view suffix) {
  for (unsigned n = 0;; ++n) {
    fs::path candidate = path;
    candidate += std::string(suffix) + (n == 0 ? std::string() : "." + std::to_string(n));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

namespace {
// Renames without replacing what is at `to`; false with errno set otherwise.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}
}  // namespace

bool keep_aside_bad(const fs::path& path, std::string_view tag, std::string_view reason) {
  // An earlier damaged copy is never replaced: the next free name is used.
  fs::path bad;
  for (int attempt = 0;; ++attempt) {
    bad = free_sibling_name(path, ".bad");
    if (rename_no_replace(path, bad)) break;
    if (errno != EEXIST || attempt >= 8) {
      log_line(tag, "cannot keep " + path.string() + " aside: " + std::strerror(errno));
      return false;
    }
  }
  log_line(tag, path.filename().string() + " unreadable (" + std::string(reason) + "); kept as " +
                    bad.filename().string());
  return true;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.dev = static_cast<std::uintmax_t>(st.st_dev);
  s.ino = static_cast<std::uintmax_t>(st.st_ino);
  s.size = static_cast<std::uintmax_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return s;
}

FileLock FileLock::acquire(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  // Locks sit beside the files of the program's data folders, which are
  // private: a folder made first here is made so too.
  (void)make_folders(lock.parent_path(), kPrivateFolderMode);
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return FileLock();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);  // a file system without flock: go on unlocked
    return FileLock();
  }
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tavix
