#include "runs/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <system_error>

#include "core/child_signals.h"
#include "core/spawn.h"
#include "kernel/startup.h"

extern char** environ;

namespace tavix::runs {
namespace {

std::string sys_error(int err) { return std::system_category().message(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  void close_all() {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

struct Forked {
  pid_t pid = -1;
  int stdin_w = -1, out_r = -1, err_r = -1;
};

// What the child needs, prepared before the clone: it shares the parent's
// memory until exec, so it reads these and writes only `err`.
struct ChildPlan {
  char* const* argv = nullptr;
  const char* cwd = nullptr;  // nullptr: stay in the program's folder
  int in = -1, out = -1, err_fd = -1;
  int report = -1;  // close-on-exec: a failed step writes its errno here
  bool death_signal = false;
  pid_t parent = 0;
};

__attribute__((no_sanitize_address)) [[noreturn]] void child_fail(const ChildPlan* p) {
  int e = errno;
  (void)!::write(p->report, &e, sizeof e);
  ::_exit(127);
}

// The child's first steps, on a stack of its own. Only system calls: it
// runs in the parent's memory until exec (as posix_spawn does), so the
// parent's threads are not held up by copying the address space.
__attribute__((no_sanitize_address)) int child_main(void* arg) {
  auto* p = static_cast<ChildPlan*>(arg);
  // Handlers of the program must not run in here: back to the defaults.
  child_reset_handlers();
  ::setpgid(0, 0);
  if (p->death_signal) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != p->parent) ::_exit(127);
  }
  if (!child_take_fds(p->in, p->out, p->err_fd)) child_fail(p);
  child_close_from3(p->report);
  if (p->cwd && ::chdir(p->cwd) != 0) {
    // The folder went away since it was checked: stay where we are.
  }
  child_unblock_signals();
  ::execve(p->argv[0], p->argv, environ);
  child_fail(p);
}

// Starts argv[0] in a group of its own. stdin: a pipe (with_stdin) or
// /dev/null. The child keeps nothing but its three descriptors.
Result<Forked> fork_child(const std::vector<std::string>& argv, const std::string& cwd, bool with_stdin,
                          bool death_signal) {
  if (argv.empty()) return Error{"empty argument list"};
  ArgVector args(argv);
  bool use_cwd = false;
  if (!cwd.empty()) {
    struct stat st {};
    use_cwd = ::stat(cwd.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  Pipes p;
  int report[2] = {-1, -1};
  bool ok = ::pipe2(p.out, O_CLOEXEC) == 0 && ::pipe2(p.err, O_CLOEXEC) == 0 && ::pipe2(report, O_CLOEXEC) == 0 &&
            (!with_stdin || ::pipe2(p.in, O_CLOEXEC) == 0);
  int null_fd = with_stdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!ok || (!with_stdin && null_fd < 0)) {
    int e = errno;
    p.close_all();
    close_fd(report[0]);
    close_fd(report[1]);
    close_fd(null_fd);
    return Error{sys_error(e)};
  }
  ChildPlan plan;
  plan.argv = args.argv();
  plan.cwd = use_cwd ? cwd.c_str() : nullptr;
  plan.in = with_stdin ? p.in[0] : null_fd;
  plan.out = p.out[1];
  plan.err_fd = p.err[1];
  plan.report = report[1];
  plan.death_signal = death_signal;
  plan.parent = ::getpid();
  constexpr std::size_t kStack = 64 * 1024;
  std::vector<char> stack(kStack);
  // No signal may reach the child before it has reset the handlers.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps its own books in the process's memory, which a
  // child sharing that memory would rewrite: a plain fork there.
  pid_t pid = ::fork();
  if (pid == 0) child_main(&plan);
#else
  pid_t pid = ::clone(child_main, stack.data() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
#endif
  int clone_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close_fd(null_fd);
  close_fd(report[1]);
  close_fd(p.in[0]);
  close_fd(p.out[1]);
  close_fd(p.err[1]);
  if (pid < 0) {
    p.close_all();
    close_fd(report[0]);
    return Error{sys_error(clone_err)};
  }
  // Also from the parent, so a kill right after the start finds the group.
  ::setpgid(pid, pid);
  // Nothing to read once exec closed the child's end: it runs.
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    p.close_all();
    return Error{sys_error(child_err)};
  }
  return Forked{pid, p.in[1], p.out[0], p.err[0]};
}

void read_into(int fd, const std::shared_ptr<OutputBuffer>& buf) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf->append(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

// Whether a process of the group could still hold anything (a port, a file
// lock, the terminal of its input). A zombie closed all of that when it
// died; it waits only for its reaper, which is this program for the leader
// (reaped here) and otherwise init or the session's reaper, not us.
bool group_alive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return errno == EPERM;  // EPERM: a member we may not signal
  DIR* d = ::opendir("/proc");
  if (!d) return true;
  bool alive = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;  // ended meanwhile
    // pid (comm) state ppid pgrp ...: comm may hold anything, so read after
    // its last parenthesis.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  ::closedir(d);
  return alive;
}

class PosixChild final : public ChildControl {
 public:
  PosixChild(pid_t pid, int stdin_w) : pid_(pid), stdin_(stdin_w) {}
  ~PosixChild() override { close_fd(stdin_); }
  int pid() const override { return pid_; }

  ExitPoll poll_exit() override {
    if (reaped_) return ended_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return {};
    if (r < 0) return ExitPoll{ExitPoll::Kind::Failed, std::nullopt};
    reaped_ = true;
    ended_.kind = ExitPoll::Kind::Ended;
    if (WIFEXITED(status)) ended_.code = WEXITSTATUS(status);
    return ended_;
  }

  void close_stdin() override { close_fd(stdin_); }
  int take_stdin() override {
    int fd = stdin_;
    stdin_ = -1;
    return fd;
  }

  void kill_group(std::chrono::milliseconds bound) override {
    // The group outlives its leader while any member is left: the caller is
    // told the child ended only once no member runs any more (a restart
    // binds the same port right after).
    ::killpg(pid_, SIGKILL);
    auto until = std::chrono::steady_clock::now() + bound;
    while (!reaped_) {
      ExitPoll p = poll_exit();
      if (p.kind != ExitPoll::Kind::Running) break;
      if (std::chrono::steady_clock::now() >= until) return;
      ::usleep(5000);
    }
    for (;;) {
      // Members handed to this program as their reaper are reaped here.
      while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
      }
      if (!group_alive(pid_)) {
        // Every member left has ended; those that ended since the reaping
        // above and are ours are reaped too, so none is left behind.
        while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
        }
        return;
      }
      if (std::chrono::steady_clock::now() >= until) return;
      ::killpg(pid_, SIGKILL);  // one that was forking when the first came
      ::usleep(5000);
    }
  }

 private:
  pid_t pid_;
  int stdin_;
  bool reaped_ = false;
  ExitPoll ended_;
};

}  // namespace

struct PosixLauncher::Job {
  const std::vector<std::string>* argv;
  const std::string* cwd;
  std::promise<Result<Forked>> done;
};

PosixLauncher::PosixLauncher() {
  Status s = thread_.start("dock-launcher", [this](const platform::StopToken& stop) {
    stop.set_quit_action([this] { close(); });
    loop();
  });
  if (!s.ok()) kernel::fatal("failed to spawn thread");
}

PosixLauncher::~PosixLauncher() {
  close();
  (void)thread_.stop_and_join(platform::LoopThread::kDestroyWait);
}

void PosixLauncher::close() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void PosixLauncher::loop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job->done.set_value(fork_child(*job->argv, *job->cwd, true, true));
  }
}

Result<Launched> PosixLauncher::launch(const std::vector<std::string>& argv, const std::string& cwd) {
  auto job = std::make_shared<Job>();
  job->argv = &argv;
  job->cwd = &cwd;
  auto answer = job->done.get_future();
  {
    std::lock_guard lk(mu_);
    if (stopping_) return Error{"the program is ending"};
    queue_.push_back(job);
  }
  cv_.notify_one();
  Result<Forked> f = answer.get();
  if (!f.ok()) return Error{f.error()};
  Forked k = f.value();
  Launched l;
  l.child = std::make_unique<PosixChild>(k.pid, k.stdin_w);
  l.out = std::make_shared<OutputBuffer>();
  l.err = std::make_shared<OutputBuffer>();
  // Each reader owns its pipe and shares only its buffer; it ends when every
  // holder of the pipe's other end has closed it (the child's group killed).
  for (auto [fd, buf] : {std::pair{k.out_r, l.out}, std::pair{k.err_r, l.err}}) {
    if (!readers_.start([fd = fd, buf = buf] { read_into(fd, buf); }).ok()) kernel::fatal("failed to spawn thread");
  }
  return l;
}

void end_child(ChildControl& child, const std::function<void(std::chrono::milliseconds)>& sleep) {
  child.close_stdin();
  sleep(kStopPause);
  child.kill_group(kReapBound);
}

Result<Captured> run_capture(const std::vector<std::string>& argv) {
  TAVIX_ASSIGN_OR_RETURN(k, fork_child(argv, "", false, false));
  Captured c;
  pollfd fds[2] = {{k.out_r, POLLIN, 0}, {k.err_r, POLLIN, 0}};
  std::string* into[2] = {&c.out, &c.err};
  int open = 2;
  char chunk[kReadChunk];
  while (open > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      // git's and curl's messages are short; a flood is cut to its end.
      into[i]->append(chunk, static_cast<std::size_t>(n));
      if (into[i]->size() > kBufferLimit) into[i]->erase(0, into[i]->size() - kBufferKeep);
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(k.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) c.code = WEXITSTATUS(status);
  return c;
}

bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace tavix::runs
