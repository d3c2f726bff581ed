#include "platform/main_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/fake_shell.h"

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;

// The main thread's loop, for as long as the test needs it.
struct Pump {
  FakeShell& shell;
  std::atomic<bool> stop{false};
  std::thread t{[this] {
    while (!stop.load()) {
      shell.run_posted();
      std::this_thread::sleep_for(1ms);
    }
  }};
  ~Pump() {
    stop.store(true);
    t.join();
  }
};

TEST(CallOnMain, AnswersWhenTheMainThreadRunsIt) {
  FakeShell shell;
  Pump pump{shell};
  EXPECT_TRUE(call_on_main(shell, [] { return Status{}; }, 5s).ok());
  EXPECT_EQ(call_on_main(shell, [] { return Status(err("refused")); }, 5s).error(), "refused");
}

TEST(CallOnMain, ALateHideAfterANewerShowDoesNothing) {
  FakeShell shell;
  std::vector<std::string> done;  // touched on the "main thread" only
  // The main thread is busy: the hide's wait runs out.
  Status hide = call_on_main(shell, [&] { done.push_back("hide"); return Status{}; }, 20ms);
  EXPECT_EQ(hide.error(), "the main thread did not answer");
  {
    // The newer decision: the main thread is back and runs the queue in
    // order, the late hide first.
    Pump pump{shell};
    EXPECT_TRUE(call_on_main(shell, [&] { done.push_back("show"); return Status{}; }, 5s).ok());
  }
  EXPECT_EQ(done, (std::vector<std::string>{"show"}));
}

TEST(CallOnMain, ARefusingLoopIsAnError) {
  FakeShell shell;
  shell.end_loop();
  EXPECT_EQ(call_on_main(shell, [] { return Status{}; }, 5s).error(), "the main thread did not answer");
}

}  // namespace
}  // namespace tavix::platform
