#include "core/run_captured.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/spawn.h"

namespace tavix {
namespace {

constexpr std::size_t kMaxErrBytes = 64 * 1024;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ChildRun run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args, std::size_t limit,
                      std::chrono::milliseconds deadline, const std::atomic<bool>* stop) {
  ChildRun run;
  int out_p[2], err_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return run;
  Fd out_r{out_p[0]}, out_w{out_p[1]};
  if (::pipe2(err_p, O_CLOEXEC) != 0) return run;
  Fd err_r{err_p[0]}, err_w{err_p[1]};

  SpawnOptions how;
  how.fds = {kDevNull, out_w.fd, err_w.fd};
  auto spawned = spawn_child(ArgVector(exe.string(), args), how);
  if (!spawned.ok()) return run;
  pid_t pid = spawned.value();
  run.started = true;
  ::close(out_w.fd);
  out_w.fd = -1;
  ::close(err_w.fd);
  err_w.fd = -1;

  auto end_at = std::chrono::steady_clock::now() + deadline;
  bool killed = false;
  auto kill_child = [&] {
    if (!killed) ::kill(pid, SIGKILL);
    killed = true;
  };
  char buf[65536];
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    if ((stop && stop->load()) || std::chrono::steady_clock::now() >= end_at) {
      kill_child();
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_open) fds[n++] = {err_r.fd, POLLIN, 0};
    int pr = ::poll(fds, n, 100);
    if (pr < 0 && errno != EINTR) {
      kill_child();
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out_r.fd;
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      if (is_out) {
        if (run.out.size() + static_cast<size_t>(got) > limit) {
          run.over_limit = true;
          kill_child();
          out_open = err_open = false;
          break;
        }
        run.out.append(buf, static_cast<size_t>(got));
      } else if (run.err.size() < kMaxErrBytes) {
        run.err.append(buf, std::min(static_cast<size_t>(got), kMaxErrBytes - run.err.size()));
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (run.over_limit) run.out.clear();
  return run;
}

}  // namespace tavix
