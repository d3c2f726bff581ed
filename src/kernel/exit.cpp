/*
 * Calls the filled exit slots by index and skips empty ones; run_all and stop_threads split the
 * array at kFirstThreadStop.
 */
#include "kernel/exit.h"

namespace tavix::kernel {

void ExitSlots::run(std::string_view name, Clock& clock) const {
  if (const ExitFn* fn = find(name)) (*fn)(clock);
}

void ExitSlots::run_all(Clock& clock) {
  for (std::size_t i = 0; i < kFirstThreadStop; ++i)
    if (const auto& fn = slots()[i]) fn(clock);
  stop_threads(clock);
}

void ExitSlots::stop_threads(Clock& clock) {
  if (threads_stopped_) return;
  // Set before the loop, so a step that calls back in starts no second round.
  threads_stopped_ = true;
  for (std::size_t i = kFirstThreadStop; i < kExitOrder.size(); ++i)
    if (const auto& fn = slots()[i]) fn(clock);
}

}  // namespace tavix::kernel
