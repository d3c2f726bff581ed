// A window action asked of the main thread from another thread, with a
// bounded wait. An action whose wait ran out is dropped: when the main
// thread reaches it later it does not run, so a late hide can never undo a
// newer show (the caller has already been told it failed, and decides
// again).
//
// Threads: call_on_main() is for threads other than the main thread (the
// main thread would wait for itself). The action runs on the main thread.
#pragma once

#include <chrono>
#include <functional>

#include "core/result.h"
#include "platform/shell.h"

namespace tavix::platform {

// Runs `action` on the main thread and gives its result, or "the main thread
// did not answer" when the loop refused the job or `wait` ran out first (the
// action is then dropped unrun). An action that has already started when the
// wait runs out is waited for: it is running, so its answer is moments away.
Status call_on_main(Shell& shell, std::function<Status()> action, std::chrono::milliseconds wait);

}  // namespace tavix::platform
