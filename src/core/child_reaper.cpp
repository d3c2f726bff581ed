#include "core/child_reaper.h"

#include <sys/wait.h>

#include <cerrno>

#include "core/owned_threads.h"

namespace tavix {

Status reap_when_ended(pid_t pid) {
  // Never destroyed (see the header): a destructor run by exit() would join
  // waits for children that outlive the program.
  static OwnedThreads* const waits = new OwnedThreads();
  return waits->start([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace tavix
