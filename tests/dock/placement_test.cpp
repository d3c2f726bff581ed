// The dock's start-up placement as the program runs it: the stored
// settings.json resolved against the monitors present, written back only
// when the placement changed.
#include <gtest/gtest.h>

#include "core/fileio.h"
#include "dock/module/module.h"
#include "fakes.h"
#include "store/window_state.h"
#include "support/test_program.h"

namespace tavix::dock {
namespace {

// The whole program on a desktop of fakes with the given monitors.
struct Desk {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  std::unique_ptr<app::Program> program;

  explicit Desk(std::vector<MonitorSnap> monitors) {
    platform::WindowOptions o;
    o.label = "dock";
    o.visible = false;
    (void)shell.create_window(o);
    platform::Desktop d = tavix::testing::shell_only_desktop(shell);
    auto m = std::make_unique<testing::FakeMonitors>();
    m->snap = std::move(monitors);
    d.monitors = std::move(m);
    d.appbar = std::make_unique<tavix::appbar::FakeAppBar>();
    d.look = std::make_unique<testing::FakeLook>();
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(opts));
  }
  std::filesystem::path config() const { return dir.path() / "config"; }
  kernel::DockPlacement reconcile() {
    return program->setup_services().reconcile_placement(program->handle());
  }
};

TEST(DockPlacement, AVanishedMonitorIsReplacedAndWrittenBack) {
  Desk desk({testing::mon({0, 0, 1920, 1080})});
  // Stored on a second monitor that is not connected now.
  DockSettings stored{DockEdge::Left, 1, std::array<std::int32_t, 4>{1920, 0, 4480, 1440}};
  ASSERT_TRUE(store::save_dock_settings(desk.config(), stored).ok());

  kernel::DockPlacement place = desk.reconcile();
  EXPECT_EQ(place.edge, "right");
  EXPECT_EQ(place.monitor, 0u);
  DockSettings now = store::load_dock_settings(desk.config());
  EXPECT_EQ(now, (DockSettings{DockEdge::Right, 0, std::array<std::int32_t, 4>{0, 0, 1920, 1080}}));
}

TEST(DockPlacement, AnUnchangedPlacementIsNotRewritten) {
  Desk desk({testing::mon({0, 0, 1920, 1080}), testing::mon({1920, 0, 4480, 1440})});
  DockSettings stored{DockEdge::Left, 1, std::array<std::int32_t, 4>{1920, 0, 4480, 1440}};
  ASSERT_TRUE(store::save_dock_settings(desk.config(), stored).ok());
  auto before = file_stamp(desk.config() / "settings.json");
  ASSERT_TRUE(before);

  kernel::DockPlacement place = desk.reconcile();
  EXPECT_EQ(place.edge, "left");
  EXPECT_EQ(place.monitor, 1u);
  EXPECT_EQ(file_stamp(desk.config() / "settings.json"), before);  // same file, untouched

  // The same monitor found at another index: the index changes, so it is written.
  Desk moved({testing::mon({1920, 0, 4480, 1440}), testing::mon({0, 0, 1920, 1080})});
  ASSERT_TRUE(store::save_dock_settings(moved.config(), stored).ok());
  EXPECT_EQ(moved.reconcile().monitor, 0u);
  EXPECT_EQ(store::load_dock_settings(moved.config()).monitor, 0u);
}

}  // namespace
}  // namespace tavix::dock
