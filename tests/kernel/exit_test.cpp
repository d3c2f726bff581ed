// The exit sequence: step order, the poller waits and the once-only posts.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_program.h"
#include "support/fake_clock.h"
#include "platform/fake_shell.h"

namespace tavix::kernel {
namespace {

using namespace std::chrono_literals;
using tavix::testing::FakeClock;

// Step recorder with the feature-side objects of one run: each feature's
// exit step as the feature adds it, stopping what it owns.
struct ExitRig {
  std::vector<std::string> steps;
  PollerHandshake edge, press;
  QuitPost phone, hook;
  std::atomic<bool> ctx_flag{false};
  bool edge_threads_stopped = false;

  ExitSlots make() {
    ExitSlots s;
    auto record = [this](const char* name) { return [this, name](Clock&) { steps.push_back(name); }; };
    s.add("snapshot_site_windows", record("snapshot_site_windows"));
    s.add("cancel_downloads_on_exit", record("cancel_downloads_on_exit"));
    s.add("stop_all_runs", record("stop_all_runs"));
    s.add("agent_server_stop", record("agent_server_stop"));
    s.add("stop_edge_threads", [this](Clock&) {
      steps.push_back("stop_edge_threads");
      edge_threads_stopped = true;
    });
    s.add("phone_volume_quit", [this](Clock&) { phone.post(); });
    s.add("edge_hotkey_stop", [this](Clock& c) { edge.stop_and_wait(c); });
    s.add("long_press_stop", [this](Clock& c) { press.stop_and_wait(c); });
    s.add("stop_select_menu", record("stop_select_menu"));
    // The mouse-hook thread is told once: only by the request that sets the
    // shutting-down flag first.
    s.add("mouse_hook_quit", [this](Clock&) {
      if (!ctx_flag.exchange(true)) hook.post();
    });
    phone.publish([this] { steps.push_back("quit phone-volume"); });
    hook.publish([this] { steps.push_back("quit mouse-hook"); });
    return s;
  }
};

TEST(ExitTest, StepsRunInOrderAndQuitPostsOnlyOnce) {
  ExitRig rig;
  FakeClock clock;
  ExitSlots steps = rig.make();
  // Pollers that acknowledge at once (as a poller whose thread did not start).
  rig.edge.mark_started();
  rig.edge.acknowledge();
  rig.press.mark_started();
  rig.press.acknowledge();

  platform::FakeShell shell;
  tavix::testing::TempDir dir_;
  tavix::app::ProgramOptions o;
  o.install = [&steps](Wiring& w) { w.exit = steps; };
  o.clock = &clock;
  
  auto app = tavix::testing::rows_program(shell, dir_, std::move(o));
  app->on_exit_requested();
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"snapshot_site_windows", "cancel_downloads_on_exit", "stop_all_runs",
                                                 "agent_server_stop", "stop_edge_threads", "quit phone-volume",
                                                 "stop_select_menu", "quit mouse-hook"}));
  EXPECT_TRUE(rig.edge.stop_requested());
  EXPECT_TRUE(rig.press.stop_requested());
  EXPECT_TRUE(clock.sleeps().empty());

  // A second request runs the steps again but posts no quit message again
  // and does not wait.
  rig.steps.clear();
  app->on_exit_requested();
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"snapshot_site_windows", "cancel_downloads_on_exit", "stop_all_runs",
                                                 "agent_server_stop", "stop_edge_threads", "stop_select_menu"}));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ExitTest, StuckPollerCostsFiveHundredMilliseconds) {
  FakeClock clock;
  PollerHandshake stuck;
  stuck.mark_started();
  auto r = stuck.stop_and_wait(clock);
  EXPECT_FALSE(r.acknowledged);
  EXPECT_EQ(r.sleeps, 250u);
  EXPECT_EQ(clock.elapsed(), 500ms);
  for (auto d : clock.sleeps()) EXPECT_EQ(d, 2ms);

  // Both pollers stuck: each has a deadline of its own.
  ExitRig rig;
  FakeClock clock2;
  rig.edge.mark_started();
  rig.press.mark_started();
  rig.make().run_all(clock2);
  EXPECT_EQ(clock2.sleeps().size(), 500u);
  EXPECT_EQ(clock2.elapsed(), 1000ms);
}

TEST(ExitTest, PollerThatAcknowledgesEndsTheWait) {
  // A poller that acknowledges after its 5th check.
  class CountingClock : public Clock {
   public:
    explicit CountingClock(PollerHandshake& h) : h_(h) {}
    time_point now() override { return t_; }
    void sleep_for(std::chrono::nanoseconds d) override {
      t_ += d;
      if (++n_ == 5) h_.acknowledge();
    }
    int n_ = 0;

   private:
    PollerHandshake& h_;
    time_point t_{};
  };
  PollerHandshake h;
  h.mark_started();
  CountingClock clock(h);
  auto r = h.stop_and_wait(clock);
  EXPECT_TRUE(r.acknowledged);
  EXPECT_EQ(r.sleeps, 5u);
}

TEST(ExitTest, PollersThatNeverStartedAreNotWaitedFor) {
  ExitRig rig;
  FakeClock clock;
  rig.make().run_all(clock);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ExitTest, RealPollerThreadAcknowledges) {
  PollerHandshake h;
  h.mark_started();
  std::thread poller([&] {
    while (!h.stop_requested()) std::this_thread::sleep_for(1ms);
    h.acknowledge();
  });
  auto r = h.stop_and_wait(real_clock());
  poller.join();
  EXPECT_TRUE(r.acknowledged);
}

TEST(ExitTest, QuitPostWithoutThreadPostsNothing) {
  QuitPost q;
  EXPECT_FALSE(q.post());
  int n = 0;
  q.publish([&] { ++n; });
  EXPECT_TRUE(q.post());
  EXPECT_FALSE(q.post());
  EXPECT_EQ(n, 1);
}

TEST(ExitTest, QuitCommandAsksTheLoopToEnd) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  tavix::app::Program app_(tavix::testing::shell_only_desktop(shell), tavix::testing::paths_in(dir));
  auto* app = &app_;
  bool answered = false;
  platform::CommandCall c;
  c.name = "quit";
  c.payload = "{}";
  c.respond = [&](bool ok, std::string json) {
    answered = ok && json == "null";
  };
  ASSERT_TRUE(app->invoke(std::move(c)));
  EXPECT_TRUE(answered);
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
}

}  // namespace
}  // namespace tavix::kernel
