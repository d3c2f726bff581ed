#include "icon/fetch.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/child_signals.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "url/url.h"

extern char** environ;

namespace tavix::icon {
namespace {

constexpr std::size_t kMaxErrBytes = 64 * 1024;
// curl's own --max-time is 8 s; this only catches a child that hangs past it.
constexpr std::chrono::milliseconds kChildDeadline{12'000};
// What the write-out may add after a page body: the marker and the address.
constexpr std::size_t kWriteOutRoom = 64 * 1024;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::string> curl_args(std::string_view url, bool write_out_final_url) {
  // "-q" first: a user's ~/.curlrc must not add options (such as -k or -o).
  std::vector<std::string> a = {"-q", "-s", "-L", "--proto", "=http,https", "--proto-redir", "=http,https",
                                "--connect-timeout", "5", "--max-time", "8", "--max-filesize", "2000000",
                                "-A", std::string(kUserAgent)};
  if (write_out_final_url) {
    a.push_back("-w");
    a.push_back(std::string(kEffMarker) + "%{url_effective}");
  }
  a.push_back("--");
  a.emplace_back(url);
  return a;
}

bool is_web_url(std::string_view text) {
  auto u = url::parse(text);
  return u.ok() && (u->scheme() == "http" || u->scheme() == "https");
}

ChildRun run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args, std::size_t limit,
                      std::chrono::milliseconds deadline, const std::atomic<bool>* stop) {
  ChildRun run;
  int out_p[2], err_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return run;
  Fd out_r{out_p[0]}, out_w{out_p[1]};
  if (::pipe2(err_p, O_CLOEXEC) != 0) return run;
  Fd err_r{err_p[0]}, err_w{err_p[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  child_signal_defaults(attr);

  std::string exe_s = exe.string();
  std::vector<char*> argv;
  argv.push_back(exe_s.data());
  std::vector<std::string> copy = args;
  for (auto& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe_s.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return run;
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

std::optional<PageFetch> CurlNet::fetch_page(std::string_view url) {
  if (!is_web_url(url)) return std::nullopt;
  ChildRun r = run_captured(exe_, curl_args(url, true), kMaxFetchBytes + kWriteOutRoom, kChildDeadline, stop_);
  if (!r.started || r.exit_code != 0 || r.out.empty()) return std::nullopt;
  // The marker is ASCII, which the lossy conversion keeps as it is, so the
  // last marker of the raw bytes is the last one of the text.
  size_t at = r.out.rfind(kEffMarker);
  if (at == std::string::npos || at > kMaxFetchBytes) return std::nullopt;
  PageFetch p;
  std::string rest = text::utf8_lossy(std::string_view(r.out).substr(at + kEffMarker.size()));
  std::string_view trimmed = text::trim(rest);
  p.final_url = url::parse(trimmed).ok() ? std::string(trimmed) : std::string(url);
  p.body = text::utf8_lossy(std::string_view(r.out).substr(0, at));
  return p;
}

std::optional<std::string> CurlNet::fetch_icon_bytes(std::string_view url) {
  if (!is_web_url(url)) return std::nullopt;
  ChildRun r = run_captured(exe_, curl_args(url, false), kMaxFetchBytes, kChildDeadline, stop_);
  if (!r.started || r.exit_code != 0 || r.out.empty()) return std::nullopt;
  return std::move(r.out);
}

}  // namespace tavix::icon
