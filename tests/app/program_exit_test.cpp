// The program's feature threads on their real path: they start with the
// dock page's first load, not with the setup hook; the first exit request
// stops every one the starts made, and the program object going afterwards
// stops none again; without a request, the object going stops them.
// Threads are seen as the system lists them, by their names.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "keys/keys.h"
#include "platform/fake_keys.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;

// The feature threads a program on this desktop starts (the sampler ends by
// itself without an accessibility bus, the clipboard listener needs a
// clipboard port).
const std::set<std::string> kFeatureThreads = {"dock-hotkey", "dock-edgehotkey", "dock-longpress",
                                               "dock-edge-run", "dock-edge-media", "dock-vault-lock"};

// The names of this process's threads that are feature threads.
std::set<std::string> feature_threads() {
  std::set<std::string> out;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (kFeatureThreads.count(name)) out.insert(name);
  }
  return out;
}

// A new thread takes its name a moment after it is started, and a joined
// one leaves the system's list a moment after the join: waits (bounded)
// until the list is `expected`.
bool feature_threads_are(const std::set<std::string>& expected) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (feature_threads() != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct ExitRig {
  testing::TempDir dir;
  platform::FakeShell shell;
  std::unique_ptr<Program> program;
  std::mutex mu;
  std::vector<std::string> logs;

  ExitRig() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lk(mu);
      logs.emplace_back(l);
    });
    platform::WindowOptions o;
    o.label = "dock";
    o.visible = false;
    (void)shell.create_window(o);
    platform::Desktop d = testing::shell_only_desktop(shell);
    d.hotkeys = std::make_unique<platform::FakeHotkeyGrabs>();
    d.input = std::make_unique<platform::FakeInputDevice>(
        [] { return platform::InputFrame{platform::PointerState{960, 540, false}, platform::Foreground::Other}; });
    ProgramOptions po;
    po.delayed_prebuild = false;
    program = std::make_unique<Program>(std::move(d), testing::paths_in(dir), std::move(po));
  }
  ~ExitRig() {
    program.reset();
    set_log_sink(nullptr);
  }
  bool any_left_running() {
    std::lock_guard lk(mu);
    for (const auto& l : logs)
      if (l.find("did not stop in time") != std::string::npos) return true;
    return false;
  }
};

// The setup hook leaves the CPU to the dock page's first load: the threads
// and the hotkeys come with the end of that load, once; a reload of the page
// (its process ended) starts nothing again.
TEST(ProgramStart, TheFeatureThreadsStartWhenTheDockPageHasLoaded) {
  ExitRig rig;
  auto* grabs = dynamic_cast<platform::FakeHotkeyGrabs*>(rig.program->desktop().hotkeys.get());
  ASSERT_NE(grabs, nullptr);
  ASSERT_TRUE(rig.program->setup().ok());
  rig.shell.run_posted();
  EXPECT_TRUE(grabs->log().empty()) << grabs->log().front();
  EXPECT_FALSE(rig.program->keys().edge.poller_running());
  EXPECT_TRUE(feature_threads().empty());

  rig.program->dock_page_loaded();
  rig.shell.run_posted();
  EXPECT_FALSE(grabs->grabbed().empty());
  EXPECT_TRUE(rig.program->keys().edge.poller_running());
  ASSERT_TRUE(feature_threads_are(kFeatureThreads)) << feature_threads().size();

  const auto grab_log = grabs->log();
  rig.program->dock_page_loaded();
  rig.shell.run_posted();
  EXPECT_EQ(grabs->log(), grab_log);
  EXPECT_TRUE(feature_threads_are(kFeatureThreads));
  rig.program.reset();
  EXPECT_FALSE(rig.any_left_running());
}

TEST(ProgramExit, TheFirstRequestStopsEveryFeatureThreadOnce) {
  ExitRig rig;
  ASSERT_TRUE(rig.program->setup().ok());
  rig.program->dock_page_loaded();  // runs every feature's start
  rig.shell.run_posted();
  ASSERT_TRUE(feature_threads_are(kFeatureThreads)) << feature_threads().size();

  rig.program->on_exit_requested();
  EXPECT_TRUE(feature_threads_are({}));
  EXPECT_TRUE(rig.program->exit_slots().threads_stopped());
  // Stopped, the sampler takes no question.
  EXPECT_FALSE(rig.program->keys().sampler.query(0, 0, 0, 10).has_value());

  rig.program->on_exit_requested();  // the shell may deliver a second one
  rig.program.reset();
  EXPECT_FALSE(rig.any_left_running());
}

TEST(ProgramExit, TheObjectGoingWithoutARequestStopsThem) {
  ExitRig rig;
  ASSERT_TRUE(rig.program->setup().ok());
  rig.program->dock_page_loaded();  // runs every feature's start
  rig.shell.run_posted();
  ASSERT_TRUE(feature_threads_are(kFeatureThreads)) << feature_threads().size();
  rig.program.reset();
  EXPECT_TRUE(feature_threads_are({}));
  EXPECT_FALSE(rig.any_left_running());
}

}  // namespace
}  // namespace tavix::app
