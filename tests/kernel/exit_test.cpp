// The exit sequence: the request steps in order at every request, the
// threads' quit actions run once, and the thread stops run once, at the
// first request or when the program object goes without one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_shell.h"
#include "platform/loop_thread.h"
#include "platform/test_gate.h"
#include "support/test_program.h"

namespace tavix::kernel {
namespace {

using namespace std::chrono_literals;
using platform::LoopThread;
using platform::StopToken;

// Step recorder with the feature-side threads of one run: each feature's
// exit step as the feature adds it, stopping what it owns.
struct ExitRig {
  std::mutex mu;
  std::vector<std::string> steps;
  // Pollers, and two threads with an event loop of their own that publish
  // their quit actions.
  LoopThread edge, press, phone, hook;
  bool edge_threads_stopped = false;

  void record(std::string s) {
    std::lock_guard lk(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(steps, {});
  }

  ExitSlots make() {
    ExitSlots s;
    auto step = [this](const char* name) { return [this, name](Clock&) { record(name); }; };
    s.add("snapshot_site_windows", step("snapshot_site_windows"));
    s.add("cancel_downloads_on_exit", step("cancel_downloads_on_exit"));
    s.add("stop_all_runs", step("stop_all_runs"));
    s.add("agent_server_stop", step("agent_server_stop"));
    s.add("phone_server_stop", step("phone_server_stop"));
    s.add("media_web_stop", step("media_web_stop"));
    s.add("stop_edge_threads", [this](Clock&) {
      record("stop_edge_threads");
      edge_threads_stopped = true;
    });
    s.add("phone_volume_quit", [this](Clock&) { phone.request_stop(); });
    s.add("edge_hotkey_stop", [this](Clock&) { (void)edge.stop_and_join(500ms); });
    s.add("long_press_stop", [this](Clock&) { (void)press.stop_and_join(500ms); });
    s.add("stop_select_menu", step("stop_select_menu"));
    s.add("mouse_hook_quit", [this](Clock&) { hook.request_stop(); });
    s.add("join_agent_server", step("join_agent_server"));
    s.add("join_phone_server", step("join_phone_server"));
    s.add("join_media_web", step("join_media_web"));
    s.add("stop_pointer_hook", [this](Clock&) {
      record("stop_pointer_hook");
      (void)hook.stop_and_join(10s);
    });
    s.add("stop_key_threads", step("stop_key_threads"));
    s.add("join_edge_threads", step("join_edge_threads"));
    s.add("stop_clipboard_listener", step("stop_clipboard_listener"));
    s.add("stop_vault_autolock", step("stop_vault_autolock"));
    s.add("stop_icon_refresh", step("stop_icon_refresh"));
    s.add("stop_run_supervisor", step("stop_run_supervisor"));
    return s;
  }

  // The four threads, each running until its stop; returns once each runs
  // and the two event loops have published their quit actions.
  void start_threads() {
    tavix::testing::Gate ready(4);
    auto poller = [&ready](const StopToken& stop) {
      ready.count_down();
      while (!stop.wait_for(1h)) {
      }
    };
    auto loop = [this, &ready](const char* quit_name) {
      return [this, &ready, quit_name](const StopToken& stop) {
        std::mutex m;
        std::condition_variable cv;
        bool quit = false;
        stop.set_quit_action([&, quit_name] {
          record(quit_name);
          std::lock_guard lk(m);
          quit = true;
          cv.notify_all();
        });
        ready.count_down();
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return quit; });
      };
    };
    ASSERT_TRUE(edge.start("exit-edge", poller).ok());
    ASSERT_TRUE(press.start("exit-press", poller).ok());
    ASSERT_TRUE(phone.start("exit-phone", loop("quit phone-volume")).ok());
    ASSERT_TRUE(hook.start("exit-hook", loop("quit mouse-hook")).ok());
    ready.wait();
  }
};

// The servers end accepting before anything their answers reach is saved or
// stopped, and their answers are waited for before any other thread stops.
const std::vector<std::string> kRequestSteps = {"agent_server_stop",     "phone_server_stop",        "media_web_stop",
                                                "snapshot_site_windows", "cancel_downloads_on_exit", "stop_all_runs",
                                                "stop_edge_threads",     "stop_select_menu"};
const std::vector<std::string> kThreadStops = {"join_agent_server", "join_phone_server",       "join_media_web",
                                               "stop_pointer_hook", "stop_key_threads",        "join_edge_threads",
                                               "stop_clipboard_listener", "stop_vault_autolock", "stop_icon_refresh",
                                               "stop_run_supervisor"};

TEST(ExitTest, StepsRunInOrderAndEveryThreadStopsOnce) {
  ExitRig rig;
  rig.start_threads();
  ExitSlots steps = rig.make();
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  tavix::app::ProgramOptions o;
  o.install = [&steps](Wiring& w) { w.exit = steps; };
  auto app = tavix::testing::rows_program(shell, dir, std::move(o));

  app->on_exit_requested();
  std::vector<std::string> first = {"agent_server_stop",     "phone_server_stop",        "media_web_stop",
                                    "snapshot_site_windows", "cancel_downloads_on_exit", "stop_all_runs",
                                    "stop_edge_threads",     "quit phone-volume",        "stop_select_menu",
                                    "quit mouse-hook"};
  first.insert(first.end(), kThreadStops.begin(), kThreadStops.end());
  EXPECT_EQ(rig.take(), first);
  // The pollers and the hook were waited for; the phone's loop only told.
  EXPECT_FALSE(rig.edge.running());
  EXPECT_FALSE(rig.press.running());
  EXPECT_FALSE(rig.hook.running());
  EXPECT_TRUE(app->exit_slots().threads_stopped());

  // A second request runs the request steps again, posts no quit again and
  // stops no thread again; nor does the program object going.
  app->on_exit_requested();
  EXPECT_EQ(rig.take(), kRequestSteps);
  app.reset();
  EXPECT_TRUE(rig.take().empty());
  EXPECT_TRUE(rig.phone.stop_and_join(10s));
}

TEST(ExitTest, ProgramGoingWithoutARequestStopsTheThreadsAlone) {
  ExitRig rig;
  rig.start_threads();
  ExitSlots steps = rig.make();
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  tavix::app::ProgramOptions o;
  o.install = [&steps](Wiring& w) { w.exit = steps; };
  auto app = tavix::testing::rows_program(shell, dir, std::move(o));
  app.reset();
  // No request step runs (nothing is saved or stopped for the user); the
  // hook's loop is quit by its stop.
  std::vector<std::string> expected = {"join_agent_server", "join_phone_server", "join_media_web",
                                       "stop_pointer_hook", "quit mouse-hook"};
  expected.insert(expected.end(), kThreadStops.begin() + 4, kThreadStops.end());
  EXPECT_EQ(rig.take(), expected);
  EXPECT_FALSE(rig.hook.running());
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
