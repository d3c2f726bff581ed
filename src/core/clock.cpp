/*
 * Supplies the Clock that really waits, as one stateless object shared by its callers.
 */
#include "core/clock.h"

#include <thread>

namespace tavix {

namespace {
class RealClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& real_clock() {
  // Built on the first call; the language makes concurrent first calls wait for it.
  static RealClock clock;
  return clock;
}

}  // namespace tavix
