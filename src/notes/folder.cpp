/*
 * Turns paths below the notes root into descriptors and reads regular files through them. A caller
 * opens the root, then a folder relative to that descriptor, then stats or reads names relative to
 * the folder. Apart from open_root, failures are reported through errno, so a caller has to look
 * at it before making another system call.
 */
#include "notes/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/open_beneath.h"

namespace tavix::notes {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::uint64_t mtime_ms(const struct stat& st) {
  // Cast to unsigned, a negative second count would wrap to a huge token.
  if (st.st_mtim.tv_sec < 0) return 0;
  // Nanoseconds are cut, not rounded: 5 s and 250999999 ns give 5250.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

Result<UniqueFd> open_root(const std::filesystem::path& root, bool create, int* errno_out) {
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
      if (errno_out) *errno_out = ec.value();
      return err(os_error(ec.value()));
    }
  }
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because building the error text may itself change errno.
    int e = errno;
    if (errno_out) *errno_out = e;
    return err(os_error(e));
  }
  return UniqueFd(fd);
}

UniqueFd open_folder(int root_fd, std::string_view rel, bool create) {
  // A duplicate, so the result can be closed without closing the caller's root descriptor.
  if (rel.empty()) return UniqueFd(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!create) return UniqueFd(open_beneath_walk(root_fd, rel, O_RDONLY | O_DIRECTORY));
  UniqueFd cur(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  while (cur.ok()) {
    std::size_t slash = rel.find('/', start);
    std::string seg(rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start));
    // EEXIST is accepted whatever the entry is: the open below takes only a real directory, so a
    // file or a link under that name still fails.
    if (::mkdirat(cur.get(), seg.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd next(::openat(cur.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    cur = std::move(next);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return cur;
}

namespace {

int read_open(UniqueFd fd, std::string& out, std::uint64_t limit) {
  if (!fd.ok()) return errno;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return EFBIG;
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked again because the file can grow after fstat.
    if (out.size() > limit) return EFBIG;
  }
  return 0;
}

}  // namespace

int read_regular_at(int dir_fd, const std::string& name, std::string& out, std::uint64_t limit) {
  return read_open(UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)), out,
                   limit);
}

int read_regular_path(const std::string& path, std::string& out, std::uint64_t limit) {
  return read_open(UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), out, limit);
}

bool stat_at(int dir_fd, const std::string& name, struct stat& st) {
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace tavix::notes
