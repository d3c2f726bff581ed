// Loop threads: a poller ends at the stop, an event loop is quit exactly
// once even when its quit action comes after the stop, a thread that does
// not end by the deadline is left behind and logged, and a thread that never
// started is not waited for.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/loop_thread.h"
#include "platform/runtime.h"
#include "platform/test_gate.h"

namespace tavix::platform {
namespace {

constexpr auto kGenerous = std::chrono::seconds(10);

TEST(LoopThreadTest, PollerStopsAtTheRequestAndIsJoined) {
  std::atomic<int> cycles{0};
  std::string name;
  tavix::testing::Gate first_cycle(1);
  LoopThread t;
  ASSERT_TRUE(t.start("dock-edge-poller", [&](const StopToken& stop) {
                 name = current_thread_name();
                 while (!stop.stop_requested()) {
                   if (++cycles == 1) first_cycle.count_down();
                   // A long period: only the stop can end this wait in time.
                   stop.wait_for(std::chrono::hours(1));
                 }
               }).ok());
  EXPECT_FALSE(t.start("again", [](const StopToken&) {}).ok());
  first_cycle.wait();
  EXPECT_TRUE(t.running());
  EXPECT_TRUE(t.stop_and_join(kGenerous));
  EXPECT_FALSE(t.running());
  EXPECT_EQ(name, "dock-edge-poller");
  EXPECT_EQ(cycles.load(), 1);
  EXPECT_TRUE(t.stop_and_join(kGenerous));  // a second stop finds nothing to wait for
}

// A stand-in for a thread's own event loop: runs posted messages until one
// tells it to quit.
class MiniLoop {
 public:
  void post(bool quit) {
    std::lock_guard lk(mu_);
    queue_.push_back(quit);
    cv_.notify_all();
  }
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !queue_.empty(); });
      bool quit = queue_.front();
      queue_.erase(queue_.begin());
      if (quit) return;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> queue_;
};

TEST(LoopThreadTest, EventLoopIsQuitOnceByItsPublishedAction) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "published after the stop" : "published before the stop");
    auto loop = std::make_shared<MiniLoop>();
    auto quits = std::make_shared<std::atomic<int>>(0);
    tavix::testing::Gate may_publish(1), published(1);
    LoopThread t;
    ASSERT_TRUE(t.start("dock-mouse-hook", [&, loop, quits](const StopToken& stop) {
                   may_publish.wait();
                   stop.set_quit_action([loop, quits] {
                     ++*quits;
                     loop->post(true);
                   });
                   published.count_down();
                   loop->run();
                 }).ok());
    if (late) {
      t.request_stop();
      may_publish.count_down();
    } else {
      may_publish.count_down();
      published.wait();
      t.request_stop();
    }
    EXPECT_TRUE(t.stop_and_join(kGenerous));
    t.request_stop();
    EXPECT_EQ(quits->load(), 1);
  }
}

TEST(LoopThreadTest, ThreadPastTheDeadlineIsLeftBehindAndLogged) {
  std::mutex log_mu;
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) {
    std::lock_guard lk(log_mu);
    lines.emplace_back(l);
  });
  auto release = std::make_shared<tavix::testing::Gate>(1);
  auto finished = std::make_shared<tavix::testing::Gate>(1);
  {
    LoopThread t;
    // Ignores the stop until the test lets it go.
    ASSERT_TRUE(t.start("dock-stuck", [release, finished](const StopToken&) {
                   release->wait();
                   finished->count_down();
                 }).ok());
    EXPECT_FALSE(t.stop_and_join(std::chrono::steady_clock::now()));
    EXPECT_FALSE(t.stop_and_join(std::chrono::steady_clock::now()));  // still not ended
  }  // destroying the object does not wait for the thread left behind
  set_log_sink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"[thread] dock-stuck did not stop in time; left running"});
  release->count_down();
  finished->wait();
}

TEST(LoopThreadTest, ThreadNeverStartedIsNotWaitedFor) {
  LoopThread t;
  EXPECT_FALSE(t.running());
  EXPECT_TRUE(t.stop_and_join(std::chrono::steady_clock::now()));
}

TEST(LoopThreadTest, BodyRunsWithTheStartersProgram) {
  UiState program;
  const UiState* seen = nullptr;
  LoopThread t;
  {
    UiScope scope(&program);
    ASSERT_TRUE(t.start("dock-ui-loop", [&](const StopToken&) { seen = current_ui(); }).ok());
  }
  EXPECT_TRUE(t.stop_and_join(kGenerous));
  EXPECT_EQ(seen, &program);
}

}  // namespace
}  // namespace tavix::platform
