#include "core/run_captured.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/spawn.h"
#include "core/unique_fd.h"

namespace tavix {
namespace {

constexpr std::size_t kMaxErrBytes = 64 * 1024;

// A child that stops reading turns a write into EPIPE rather than a signal
// that would end the program: SIGPIPE is blocked on this thread while the
// input is written, and one raised meanwhile is taken off before the mask
// is restored.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalBlock() {
    if (!sigismember(&old_, SIGPIPE)) {
      timespec none{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

ChildRun run_child(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   std::optional<std::string_view> input, std::size_t limit, std::chrono::milliseconds deadline,
                   const std::atomic<bool>* stop) {
  ChildRun run;
  int out_p[2], err_p[2], in_p[2] = {-1, -1};
  auto fail = [&run](int e) {
    run.start_error = std::strerror(e);
    return run;
  };
  if (::pipe2(out_p, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd out_r(out_p[0]), out_w(out_p[1]);
  if (::pipe2(err_p, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd err_r(err_p[0]), err_w(err_p[1]);
  if (input && ::pipe2(in_p, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd in_r(in_p[0]), in_w(in_p[1]);

  SpawnOptions how;
  how.fds = {input ? in_r.get() : kDevNull, out_w.get(), err_w.get()};
  auto spawned = spawn_child(ArgVector(exe.string(), args), how);
  if (!spawned.ok()) {
    run.start_error = spawned.error();
    return run;
  }
  pid_t pid = spawned.value();
  run.started = true;
  out_w.reset();
  err_w.reset();
  if (input) {
    in_r.reset();
    // Written between reads, so a child that answers before it has read
    // everything never blocks on a full pipe while this side blocks too.
    ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    if (input->empty()) {
      in_w.reset();
    }
  }
  std::size_t written = 0;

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
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    if (in_w.ok()) fds[n++] = {in_w.get(), POLLOUT, 0};
    int pr = ::poll(fds, n, 100);
    if (pr < 0 && errno != EINTR) {
      kill_child();
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].fd == in_w.get()) {
        if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        ssize_t put = ::write(in_w.get(), input->data() + written, input->size() - written);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put < 0) {
          run.write_error = std::strerror(errno);
        } else {
          written += static_cast<std::size_t>(put);
          if (written < input->size()) continue;
        }
        in_w.reset();
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out_r.get();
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
  // Both outputs ended with input still unwritten: the child is gone or
  // going, and will never take the rest. No write need have failed yet: an
  // ending process's descriptors are released in no set order, so its
  // outputs can be seen closed while its standard input still looks open.
  if (input && !killed && in_w.ok() && written < input->size() && run.write_error.empty())
    run.write_error = std::strerror(EPIPE);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (run.over_limit) run.out.clear();
  return run;
}

}  // namespace

ChildRun run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args, std::size_t limit,
                      std::chrono::milliseconds deadline, const std::atomic<bool>* stop) {
  return run_child(exe, args, std::nullopt, limit, deadline, stop);
}

ChildRun run_captured_input(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::string_view input, std::size_t limit, std::chrono::milliseconds deadline,
                            const std::atomic<bool>* stop) {
  PipeSignalBlock no_sigpipe;
  return run_child(exe, args, input, limit, deadline, stop);
}

}  // namespace tavix
