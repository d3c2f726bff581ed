/*
 * Prepares a child's signal state before exec, through spawn attributes or through direct calls.
 */
#include "core/child_signals.h"

#include <csignal>

namespace tavix {

void child_signal_defaults(posix_spawnattr_t& attr, short other_flags) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  // The mask and defaults set above count only with these two flags; this call replaces the whole
  // flag word, so the caller's flags are merged in.
  posix_spawnattr_setflags(&attr, static_cast<short>(other_flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

__attribute__((no_sanitize_address)) void child_reset_handlers() noexcept {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    // Signal numbers the C library refuses are skipped.
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    if (sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
}

__attribute__((no_sanitize_address)) void child_unblock_signals() noexcept {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tavix
