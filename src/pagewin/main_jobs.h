// Window work asked for by a command task: run on the main thread and
// waited for (bounded), or at once when already there.
//
// Threads: safe from any thread.
#pragma once

#include <chrono>
#include <functional>

#include "core/main_thread.h"
#include "core/result.h"
#include "platform/main_call.h"
#include "platform/shell.h"

namespace tavix::pagewin {

inline constexpr std::chrono::milliseconds kMainWait{5000};

inline Status run_on_main(platform::Shell& shell, std::function<Status()> job) {
  if (on_main_thread()) return job();
  return platform::call_on_main(shell, std::move(job), kMainWait);
}

}  // namespace tavix::pagewin
