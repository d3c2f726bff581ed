/*
 * Drives FakeShell through windows, scripts, events and posted tasks, then reads back what it
 * recorded. Posted tasks wait in a queue until run_posted drains it, and none are taken after
 * end_loop. With thread checks on, a window call from a thread other than the marked one aborts.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/main_thread.h"
#include "platform/fake_shell.h"

namespace tavix::platform {
namespace {

WindowOptions win(std::string label, bool visible = true) {
  WindowOptions o;
  o.label = std::move(label);
  o.page = "index.html";
  o.visible = visible;
  return o;
}

TEST(FakeShellTest, RecordsWindowsEvalsEmitsAndPostedTasks) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(win("dock", false)).ok());
  EXPECT_FALSE(shell.create_window(win("dock")).ok());
  // The refused duplicate asked for a visible window; the first one stays hidden.
  EXPECT_FALSE(shell.is_visible("dock"));
  ASSERT_TRUE(shell.show("dock").ok());
  EXPECT_TRUE(shell.is_visible("dock"));
  EXPECT_FALSE(shell.eval("nowhere", "x").ok());
  ASSERT_TRUE(shell.eval("dock", page_hook_call("__onShow", "1")).ok());
  EXPECT_EQ(shell.evals("dock"), std::vector<std::string>{"window.__onShow && window.__onShow(1)"});
  shell.emit("items-changed", "null");
  ASSERT_EQ(shell.emits().size(), 1u);

  std::vector<int> order;
  shell.post_to_main([&] {
    order.push_back(1);
    shell.post_to_main([&] { order.push_back(3); });
  });
  shell.post_to_main([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  // The nested task joins the queue behind 2 and still runs in this drain, hence three tasks in
  // the order 1, 2, 3.
  EXPECT_EQ(shell.run_posted(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  shell.fail_create("search", "no display");
  EXPECT_EQ(shell.create_window(win("search")).error(), "no display");
  shell.end_loop();
  EXPECT_FALSE(shell.post_to_main([] {}));
  // The duplicate create, the eval on nowhere and the failed search leave no entry here.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create dock", "show dock", "eval dock"}));
}

// The fake stands in for the real shell in the program's tests, so a
// window call off the main thread fails there as it would on the desktop.
TEST(FakeShellDeathTest, WindowCallsOffTheMarkedMainThreadAbort) {
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are off in this build";
  // This style runs the test program afresh for the child, so the main thread is marked there and
  // not in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mark_main_thread();
        FakeShell shell;
        (void)shell.create_window(win("dock"));
        shell.post_to_main([] {});  // any thread may post
        std::thread([&] { (void)shell.show("dock"); }).join();
      },
      "FakeShell::show.* called off the main thread");
}

}  // namespace
}  // namespace tavix::platform
