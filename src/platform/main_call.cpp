/*
 * Both sides try to move the slot's state off kPending by compare-exchange, and the first to
 * succeed decides whether the action runs or is dropped.
 */
#include "platform/main_call.h"

#include <atomic>
#include <future>
#include <memory>

namespace tavix::platform {

namespace {

enum : int { kPending = 0, kRunning = 1, kDropped = 2 };

struct Slot {
  std::atomic<int> state{kPending};
  std::promise<Status> done;
};

}  // namespace

Status call_on_main(Shell& shell, std::function<Status()> action, std::chrono::milliseconds wait) {
  // Shared with the posted job, which may still read the state after this call has returned.
  auto slot = std::make_shared<Slot>();
  auto answer = slot->done.get_future();
  bool posted = shell.post_to_main([slot, action = std::move(action)] {
    int expected = kPending;
    if (!slot->state.compare_exchange_strong(expected, kRunning)) return;  // its caller gave up
    slot->done.set_value(action());
  });
  if (!posted) return err("the main thread did not answer");
  if (answer.wait_for(wait) == std::future_status::ready) return answer.get();
  int expected = kPending;
  if (slot->state.compare_exchange_strong(expected, kDropped)) return err("the main thread did not answer");
  // The job won the exchange, so this wait has no limit.
  return answer.get();
}

}  // namespace tavix::platform
