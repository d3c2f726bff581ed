// The main-thread assertion: silent while no thread is marked, silent on the
// marked thread, an abort naming the function anywhere else. Marking happens
// only inside death tests, so the rest of this program runs unmarked.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/main_thread.h"

namespace tavix {
namespace {

int main_only(int x) {
  TAVIX_ASSERT_MAIN_THREAD();
  return x + 1;
}

TEST(MainThreadTest, UnmarkedAcceptsEveryThread) {
  EXPECT_EQ(main_only(1), 2);
  int got = 0;
  std::thread([&] { got = main_only(2); }).join();
  EXPECT_EQ(got, 3);
}

TEST(MainThreadDeathTest, MarkedThreadPassesOthersAbort) {
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are off in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mark_main_thread();
        std::exit(main_only(0) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(
      {
        mark_main_thread();
        std::thread([] { (void)main_only(0); }).join();
      },
      "int tavix::.*main_only\\(int\\) called off the main thread");
}

}  // namespace
}  // namespace tavix
