#include "browser/spawn.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/spawn.h"

namespace tavix::browser {

Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd) {
  SpawnOptions how;
  how.cwd = cwd.string();
  // Its own process group, so a signal aimed at the dock's group does not reach it.
  how.own_group = true;
  TAVIX_ASSIGN_OR_RETURN(pid, spawn_child(ArgVector(exe.string(), args), how));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace tavix::browser
