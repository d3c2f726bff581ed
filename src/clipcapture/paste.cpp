#include "clipcapture/paste.h"

#include <system_error>
#include <thread>

namespace tavix::clipcapture {

bool paste_into_previous_window(platform::PasteSession& s, std::uint64_t target, Clock& clock) {
  if (target == 0 || !s.window_exists(target)) return false;
  auto deadline = clock.now() + kPasteDeadline;
  while (true) {
    s.activate(target);
    if (s.active_window() == target) break;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(kPasteRetry);
  }
  s.type_ctrl_v();
  return true;
}

bool start_paste_thread(platform::PasteInput& input, std::uint64_t target) {
  std::shared_ptr<platform::PasteSession> session = input.open();
  if (!session) return false;
  try {
    std::thread([session, target] { (void)paste_into_previous_window(*session, target, real_clock()); })
        .detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace tavix::clipcapture
