// Starting the downloaded installer: checked again just before it runs (the
// file sat in the config folder, perhaps across restarts), made executable
// by its owner only, started in a session of its own with its standard
// streams on /dev/null, and the exec confirmed before the program exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/log.h"
#include "core/spawn.h"
#include "i18n/i18n.h"
#include "updater/installer_file.h"
#include "updater/shared.h"

namespace tavix::updater {

namespace fs = std::filesystem;

namespace {

// Starts `file` with no arguments in a new session, detached from this
// process (a grandchild, so it never waits here as a zombie). The exec is
// confirmed through a close-on-exec pipe: it reads as closed once the exec
// succeeded, and carries errno when it failed. The error is the system's text.
Status start_detached(const fs::path& file) {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return err(std::strerror(errno));
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(devnull);
    return err(std::strerror(e));
  }
  std::string path = file.string();
  char* const argv[] = {path.data(), nullptr};
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(devnull);
    ::close(p[0]);
    ::close(p[1]);
    return err(std::strerror(e));
  }
  if (child == 0) {
    // Only system calls from here on: the parent has other threads.
    pid_t grand = ::fork();
    if (grand < 0) {
      int e = errno;
      (void)!::write(p[1], &e, sizeof e);
      ::_exit(1);
    }
    if (grand > 0) ::_exit(0);
    ::setsid();
    if (!child_take_fds(devnull, devnull, devnull)) {
      int e = errno;
      (void)!::write(p[1], &e, sizeof e);
      ::_exit(127);
    }
    child_close_from3(p[1]);
    ::execv(argv[0], argv);
    int e = errno;
    (void)!::write(p[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(p[1]);
  ::close(devnull);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  do {
    n = ::read(p[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(p[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return err(std::strerror(e));
  return {};
}

}  // namespace

Status Updater::Shared::launch() {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  {
    std::lock_guard lk(mu);
    path = state.path;
    if (state.info) {
      size = state.info->size;
      sha256 = state.info->sha256;
    }
  }
  if (path.empty()) return err(tr("还没有下载安装包"));
  // Forgets the file, says why, and tells the pages: the download is
  // offered again.
  auto drop = [this](std::string text) -> Status {
    {
      std::lock_guard lk(mu);
      state.path.clear();
      state.error = text;
    }
    save();
    push(true);
    return err(std::move(text));
  };
  std::error_code ec;
  if (!fs::exists(path, ec)) return drop(tr("安装包不见了，请重新下载"));
  if (Status st = verify_installer(path, size, sha256); !st.ok()) {
    fs::remove(path, ec);
    return drop(st.error());
  }
  Status started = [&]() -> Status {
    if (::chmod(path.c_str(), S_IRWXU) != 0) return err(std::strerror(errno));
    return start_detached(path);
  }();
  if (!started.ok()) {
    // The program keeps running; the file stays for another try.
    std::string text = tr_fmt("无法启动安装程序：{e}", {{"e", started.error()}});
    {
      std::lock_guard lk(mu);
      state.error = text;
    }
    push(true);
    return err(std::move(text));
  }
  log_raw("[upd] started installer " + path + "; quitting");
  if (deps.request_exit) deps.request_exit(0);
  return {};
}

}  // namespace tavix::updater
