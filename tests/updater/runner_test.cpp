// The shared runner's standard input: given bytes arrive whole and end with
// the pipe's close; a child that never reads costs no signal.
#include <gtest/gtest.h>

#include "core/run_captured.h"

namespace tavix {
namespace {

TEST(RunnerInput, BytesArriveWholeThenEnd) {
  std::string big(300000, 'b');  // more than a pipe holds at once
  big += "end";
  auto r = run_captured_input("/bin/cat", {}, big, 1 << 20, std::chrono::seconds(20));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, big);
  EXPECT_TRUE(r.write_error.empty());
}

TEST(RunnerInput, ChildThatNeverReadsLeavesAWriteErrorNotASignal) {
  std::string big(1 << 20, 'x');
  auto r = run_captured_input("/bin/true", {}, big, 1024, std::chrono::seconds(20));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.write_error.empty());
}

TEST(RunnerInput, WithoutInputStandardInputIsEmpty) {
  auto r = run_captured("/bin/cat", {}, 1024, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  auto missing = run_captured("/nonexistent/curl", {}, 1024, std::chrono::seconds(5));
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.start_error.empty());
}

}  // namespace
}  // namespace tavix
