// The installer's download: curl writes the file straight to disk, the job
// polls its length for the progress, then checks length, hash and kind.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/log.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "i18n/i18n.h"
#include "updater/installer_file.h"
#include "updater/release.h"
#include "updater/shared.h"

namespace tavix::updater {

namespace fs = std::filesystem;

namespace {

// What the download of one job runs: the fixed arguments, the protocols
// curl may use (https alone, redirects included, when no hash will check
// the file), and "--" so the address can never be read as an option.
std::vector<std::string> download_args(const DownloadJob& job) {
  std::string protos = job.sha256.empty() ? "=https" : "=http,https";
  return {"-s", "-L", "--connect-timeout", "5", "--max-time", "1800", "-A", std::string(curl::kUserAgent),
          "--proto", protos, "--proto-redir", protos, "-o", job.target.string(), "--", job.url};
}

std::uint32_t percent_of(std::uint64_t length, std::uint64_t size) {
  if (size == 0) return 0;
  unsigned __int128 part = std::min(length, size);
  return static_cast<std::uint32_t>(part * 100 / size);
}

}  // namespace

void Updater::Shared::start_download() {
  ensure_loaded();
  DownloadJob job;
  {
    std::lock_guard lk(mu);
    if (state.downloading || !state.info || !state.path.empty()) return;
    job.version = state.info->version;
    job.url = state.info->url;
    job.size = state.info->size;
    job.sha256 = state.info->sha256;
  }
  auto refuse = [this](std::string text) {
    {
      std::lock_guard lk(mu);
      state.error = std::move(text);
    }
    push(true);
  };
  // An offer that would make curl read an option, write outside updates/
  // or fetch an unchecked file over plain http starts nothing.
  if (!usable_file_version(job.version)) return refuse(tr_fmt("版本号不能用作文件名：{v}", {{"v", job.version}}));
  if (!is_web_url(job.url)) return refuse(tr("安装包地址不是 http 或 https 地址"));
  if (job.sha256.empty() && !is_https_url(job.url)) return refuse(tr("没有校验值的安装包只能通过 https 下载"));
  if (deps.config.empty()) return refuse("unknown path");
  fs::path folder = deps.config / "updates";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return refuse(tr_fmt("无法创建下载目录：{e}", {{"e", ec.message()}}));
  job.target = folder / installer_name(job.version);
  {
    std::lock_guard lk(mu);
    state.downloading = true;
    state.progress = 0;
    state.error.clear();
  }
  push(true);
  auto self = shared_from_this();
  bool queued = deps.runtime && deps.runtime->spawn_blocking([self, job] { self->run_download(job); });
  if (!queued) {
    {
      std::lock_guard lk(mu);
      state.downloading = false;
    }
    push(true);
  }
}

void Updater::Shared::run_download(const DownloadJob& job) {
  Status got = curl_download(job);
  {
    std::lock_guard lk(mu);
    state.downloading = false;
    if (got.ok()) {
      // An offer replaced meanwhile leaves the file unrecorded.
      if (state.info && state.info->version == job.version) state.path = job.target.string();
      state.progress = 100;
      state.error.clear();
    } else {
      log_raw("[upd] download failed: " + got.error());
      state.progress = 0;
      state.error = got.error();
    }
  }
  save();
  push(true);
}

Status Updater::Shared::curl_download(const DownloadJob& job) {
  std::error_code ec;
  fs::remove(job.target, ec);
  SpawnOptions how;
  how.fds = {kDevNull, kDevNull, kDevNull};
  auto spawned = spawn_child(ArgVector(deps.curl_program.string(), download_args(job)), how);
  if (!spawned.ok()) return err(tr_fmt("无法运行 curl：{e}", {{"e", spawned.error()}}));
  pid_t pid = spawned.value();
  // Woken by curl's end as well as by the poll interval, so a download is
  // done when curl is, not up to one interval later.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      std::string e = std::strerror(errno);
      ::kill(pid, SIGKILL);
      return err(tr_fmt("下载进程异常：{e}", {{"e", e}}));
    }
    if (w == pid) break;
    if (stopping.load()) {
      // The program is going: curl goes with it, and so does its part file.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      fs::remove(job.target, ec);
      return err("stopped");
    }
    std::uint64_t length = fs::file_size(job.target, ec);
    if (ec) length = 0;
    {
      std::lock_guard lk(mu);
      state.progress = percent_of(length, job.size);
    }
    push(false);
    if (ended.ok()) {
      pollfd p{ended.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(deps.poll.count()));
    } else {
      std::unique_lock lk(stop_mu);
      stop_cv.wait_for(lk, deps.poll, [this] { return stopping.load(); });
    }
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) {
    fs::remove(job.target, ec);
    if (code == 28) return err(tr("下载超时"));
    return err(tr_fmt("下载失败（curl {c}）", {{"c", std::to_string(code)}}));
  }
  if (Status st = verify_installer(job.target, job.size, job.sha256); !st.ok()) {
    fs::remove(job.target, ec);
    return st;
  }
  return {};
}

}  // namespace tavix::updater
