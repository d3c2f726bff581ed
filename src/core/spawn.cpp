/*
 * Turns an ArgVector and SpawnOptions into one posix_spawn call, whose file actions and attributes
 * carry out the child's setup before the exec. A child cloned by hand gets the same descriptor
 * layout from child_take_fds followed by child_close_from3; the order matters, since the second
 * closes the sources above 2 that the first copies from.
 */
#include "core/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "core/child_signals.h"

extern char** environ;

namespace tavix {

ArgVector::ArgVector(std::vector<std::string> words) : words_(std::move(words)) { point(); }

ArgVector::ArgVector(std::string program, const std::vector<std::string>& args) {
  words_.reserve(args.size() + 1);
  words_.push_back(std::move(program));
  words_.insert(words_.end(), args.begin(), args.end());
  point();
}

// The pointers lead into the strings' own buffers, so words_ must not change once this has run.
void ArgVector::point() {
  ptrs_.clear();
  ptrs_.reserve(words_.size() + 1);
  for (auto& w : words_) ptrs_.push_back(w.data());
  ptrs_.push_back(nullptr);
}

namespace {

// posix_spawn's two attribute objects, released on every path.
struct SpawnAttrs {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

}  // namespace

Result<pid_t> spawn_child(const ArgVector& argv, const SpawnOptions& how) {
  if (argv.empty()) return err("empty argument list");
  SpawnAttrs s;
  const int from[3] = {how.fds.in, how.fds.out, how.fds.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (from[fd] == kDevNull)
      posix_spawn_file_actions_addopen(&s.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&s.fa, from[fd], fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  // The folder changes before the exec, so a relative program path with a slash is resolved
  // against cwd.
  if (!how.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.fa, how.cwd.c_str());
  if (how.own_group) posix_spawnattr_setpgroup(&s.attr, 0);
  child_signal_defaults(s.attr, how.own_group ? POSIX_SPAWN_SETPGROUP : 0);
  pid_t pid = 0;
  int rc = how.search_path ? ::posix_spawnp(&pid, argv.program(), &s.fa, &s.attr, argv.argv(), environ)
                           : ::posix_spawn(&pid, argv.program(), &s.fa, &s.attr, argv.argv(), environ);
  // posix_spawn returns the error number itself, so the text is made from rc and not from errno.
  if (rc != 0) return err(std::strerror(rc));
  return pid;
}

__attribute__((no_sanitize_address)) bool child_take_fds(int in, int out, int err) noexcept {
  return ::dup2(in, 0) >= 0 && ::dup2(out, 1) >= 0 && ::dup2(err, 2) >= 0;
}

__attribute__((no_sanitize_address)) void child_close_from3(int keep) noexcept {
#ifdef SYS_close_range
  // Two ranges leave a gap at keep: 5 closes 3 to 4, then 6 and up. For 3 the first range would be
  // empty and is skipped; for -1 the second starts at 3.
  bool ok = keep > 3 ? ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0) == 0 : true;
  if (ok && ::syscall(SYS_close_range, static_cast<unsigned>(keep < 3 ? 3 : keep + 1), ~0U, 0) == 0) return;
#endif
  // Without close_range, or when it fails, the descriptors are closed one by one.
  long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd)
    if (fd != keep) ::close(static_cast<int>(fd));
}

}  // namespace tavix
