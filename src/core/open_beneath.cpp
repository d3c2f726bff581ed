#include "core/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace tavix {
namespace {

// Set once the kernel (or a seccomp filter) has refused openat2, so the walk
// is taken directly after that.
std::atomic<bool> g_no_openat2{false};

// How often openat2 is tried again when renames keep racing a "..": after
// that the walk answers, which refuses every "..".
constexpr int kRaceRetries = 64;

}  // namespace

int open_beneath_walk(int dir_fd, std::string_view rel, int flags) {
  int cur = dir_fd;
  auto close_cur = [&] {
    if (cur != dir_fd) ::close(cur);
  };
  std::string part;
  for (;;) {
    size_t slash = rel.find('/');
    part.assign(rel.substr(0, slash));
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    bool last = rel.empty();
    if (part == "..") {
      close_cur();
      errno = EXDEV;
      return -1;
    }
    if (part.empty() || part == ".") {
      if (!last) continue;
      part = ".";
    }
    int next = last ? ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                    : ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close_cur();
    if (next < 0) {
      errno = e;
      return -1;
    }
    cur = next;
    if (last) break;
  }
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing.
  if (flags & O_PATH) {
    struct stat st{};
    if (::fstat(cur, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(cur);
      errno = ELOOP;
      return -1;
    }
  }
  return cur;
}

namespace {

// openat2 without any link, `extra` added to how it resolves; -1 with
// errno ENOSYS where the kernel (or a seccomp filter) has no openat2.
int openat2_without_links(int dir_fd, const char* path, int flags, uint64_t extra) {
#ifdef SYS_openat2
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    // No O_NOFOLLOW here: with O_PATH it would open a final link itself,
    // where RESOLVE_NO_SYMLINKS refuses it.
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | extra;
    // Beneath a folder, the kernel gives up a ".." with EAGAIN when a rename
    // or mount anywhere on the system raced it; it asks to be tried again.
    long fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
    for (int again = 0; fd < 0 && errno == EAGAIN && again < kRaceRetries; ++again) {
      fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
    }
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  errno = ENOSYS;
  return -1;
}

}  // namespace

int open_below_without_links(int dir_fd, const std::string& rel, int flags) {
  if (rel.empty() || rel.front() == '/') {
    errno = EINVAL;
    return -1;
  }
  int fd = openat2_without_links(dir_fd, rel.c_str(), flags, RESOLVE_BENEATH);
  if (fd >= 0 || (errno != ENOSYS && errno != EAGAIN)) return fd;
  return open_beneath_walk(dir_fd, rel, flags);
}

int open_without_links(const std::string& path, int flags) {
  if (path.empty() || path.front() != '/') {
    errno = EINVAL;
    return -1;
  }
  int fd = openat2_without_links(AT_FDCWD, path.c_str(), flags, 0);
  if (fd >= 0 || errno != ENOSYS) return fd;
  int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  fd = open_beneath_walk(root, std::string_view(path).substr(1), flags);
  int e = errno;
  ::close(root);
  errno = e;
  return fd;
}

}  // namespace tavix
