/*
 * Brings a chosen window to the front and types Ctrl+V into it, on a pool thread because the wait
 * for activation can sleep.
 */
#include "clipcapture/paste.h"

#include "platform/runtime.h"

namespace tavix::clipcapture {

bool paste_into_previous_window(platform::PasteSession& s, std::uint64_t target, Clock& clock) {
  if (target == 0 || !s.window_exists(target)) return false;
  auto deadline = clock.now() + kPasteDeadline;
  while (true) {
    s.activate(target);
    if (s.active_window() == target) break;
    // Tested after an attempt, so the window gets at least one activation; on timeout no keys are
    // typed.
    if (clock.now() >= deadline) return false;
    clock.sleep_for(kPasteRetry);
  }
  s.type_ctrl_v();
  return true;
}

bool start_paste(platform::TaskRuntime& runtime, platform::PasteInput& input, std::uint64_t target) {
  std::shared_ptr<platform::PasteSession> session = input.open();
  if (!session) return false;
  return runtime.spawn_blocking(
      [session, target] { (void)paste_into_previous_window(*session, target, real_clock()); });
}

}  // namespace tavix::clipcapture
