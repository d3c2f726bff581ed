// Time as the start-up and exit sequences see it, so that tests can run the
// 1.5 s panel delay and the 500 ms poller waits without waiting.
#pragma once

#include <chrono>

namespace tavix {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The steady clock and a real sleep. Safe from any thread.
Clock& real_clock();

}  // namespace tavix
