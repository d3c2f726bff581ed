// The program object's dock strip: built from a desktop of fakes and the
// program's folders, reached through the program's dispatcher, with no
// environment set.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "dock/module/module.h"
#include "fakes.h"
#include "store/window_state.h"
#include "support/test_program.h"

namespace tavix::dock {
namespace {

// The whole program on a desktop of fakes with two monitors. The members are destroyed in reverse
// order, so the program goes before the shell and the temporary folder it was built on; keep
// program declared last.
struct DockDesk {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  std::unique_ptr<app::Program> program;

  DockDesk() {
    platform::WindowOptions o;
    o.label = "dock";
    o.visible = false;
    (void)shell.create_window(o);
    platform::Desktop d = tavix::testing::shell_only_desktop(shell);
    auto monitors = std::make_unique<testing::FakeMonitors>();
    // Two monitors, so that index 1 is a valid target for the move in the test and list_screens
    // has two entries to report.
    monitors->snap = {testing::mon({0, 0, 1920, 1080}), testing::mon({1920, 0, 3840, 1080})};
    d.appbar = std::make_unique<tavix::appbar::FakeAppBar>();
    d.monitors = std::move(monitors);
    d.look = std::make_unique<testing::FakeLook>();
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(opts));
  }
  std::filesystem::path config() const { return dir.path() / "config"; }

  // A call answered after main-thread work: the test thread is the main thread.
  tavix::testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}") {
    tavix::testing::CallRecorder rec;
    EXPECT_TRUE(program->invoke(rec.call(name, payload)));
    // The limit is ten seconds of real time. Work posted to the shell runs inside this loop, on
    // the test thread, and the 2 ms sleep leaves other threads room to finish their part.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.answers().empty() && std::chrono::steady_clock::now() < until) {
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto a = rec.answers();
    // With no answer in time the caller gets a failed answer whose text says so, and its
    // comparison fails readably instead of indexing an empty vector.
    return a.empty() ? tavix::testing::CallRecorder::Answer{false, "<no answer>"} : a[0];
  }
};

TEST(ProgramDock, TheDockStandsOnTheDesktopAndKeepsItsPlacementInTheProgramsFolder) {
  ASSERT_EQ(std::getenv("TAVIX_CONFIG_DIR"), nullptr) << "this test runs without the environment's folders";
  DockDesk desk;
  ASSERT_NE(desk.program->dock(), nullptr);
  ASSERT_TRUE(desk.program->setup().ok());  // placement read, bar registered
  // The test has stored no settings, so this is the default placement.
  EXPECT_EQ(desk.call("get_dock_target").json, R"({"edge":"right","monitor":0})");
  auto screens = nlohmann::json::parse(desk.call("list_screens").json);
  EXPECT_EQ(screens.size(), 2u);

  auto moved = desk.call("set_dock_target", R"({"edge":"left","monitor":1})");
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(desk.call("get_dock_target").json, R"({"edge":"left","monitor":1})");
  // Read back from disk, since the command's answer alone could come from memory.
  auto stored = store::load_dock_settings(desk.config());
  EXPECT_EQ(stored.edge, DockEdge::Left);
  EXPECT_EQ(stored.monitor, 1u);
}

}  // namespace
}  // namespace tavix::dock
