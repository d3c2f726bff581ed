#include "browser/spawn.h"

#include "core/child_reaper.h"
#include "core/spawn.h"

namespace tavix::browser {

Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd) {
  SpawnOptions how;
  how.cwd = cwd.string();
  // Its own process group, so a signal aimed at the dock's group does not reach it.
  how.own_group = true;
  TAVIX_ASSIGN_OR_RETURN(pid, spawn_child(ArgVector(exe.string(), args), how));
  // Without a thread to wait for it, the child stays a zombie once it ends;
  // it runs all the same.
  (void)reap_when_ended(pid);
  return pid;
}

}  // namespace tavix::browser
