#include "dock/module/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dock/fakes.h"

namespace tavix::dock {
namespace {

using nlohmann::json;
using testing::mon;
using testing::Rig;

struct Answer {
  bool done = false;
  bool ok = false;
  std::string json;
};

// Runs a command row as the dispatcher would, without the worker pool.
struct Commands {
  kernel::CommandTable table;
  Rig& rig;
  std::vector<DockSettings> saved;
  std::optional<std::string> save_error;

  explicit Commands(Rig& r) : rig(r) {
    DockCommandDeps d;
    d.bar = [this] { return rig.dock.get(); };
    d.placement.load = [] { return DockSettings{}; };
    d.placement.save = [this](const DockSettings& s) -> Status {
      if (save_error) return err(*save_error);
      saved.push_back(s);
      return {};
    };
    register_dock_commands(table, std::move(d));
    table.freeze();
  }

  // The answer lives on the heap: a deferred reply may arrive after call() returns.
  std::shared_ptr<Answer> call(std::string_view name, const json& args) {
    const kernel::CommandRow* row = table.find(name);
    EXPECT_NE(row, nullptr) << name;
    auto sp = std::make_shared<Answer>();
    Answer& out = *sp;
    auto a = kernel::read_args(*row, &args, "dock");
    if (!a) {
      out.done = true;
      out.json = a.error();
      return sp;
    }
    kernel::CallContext c;
    c.app.shell = &rig.shell;
    c.command = std::string(name);
    if (row->deferred) {
      row->deferred(c, *a, kernel::Reply(std::string(name), [o = sp](bool ok, std::string j) {
                      o->done = true;
                      o->ok = ok;
                      o->json = std::move(j);
                    }));
    } else {
      auto r = row->handler(c, *a);
      out.done = true;
      out.ok = r.ok();
      // As the dispatcher answers: a record's own text as it stands.
      out.json = r.ok() ? kernel::as_json_text(*r).value_or(r->dump()) : r.error();
    }
    return sp;
  }
};

TEST(DockCommands, ListScreens) {
  Rig rig;
  // The monitor at (0, 0) comes first even where the desktop lists it second.
  rig.monitors.snap = primary_first({mon({-2560, 0, 0, 1440}), mon({0, 0, 1920, 1080})}, 1);
  Commands cmds(rig);
  auto a = cmds.call("list_screens", json::object());
  ASSERT_TRUE(a->ok);
  // Exact text: the members keep their declared order.
  EXPECT_EQ(a->json,
            R"([{"index":0,"primary":true,"x":0,"y":0,"w":1920,"h":1080},)"
            R"({"index":1,"primary":false,"x":-2560,"y":0,"w":2560,"h":1440}])");
}

TEST(DockCommands, SetDockTargetMovesAndRecords) {
  Rig rig;
  rig.monitors.snap = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 1).ok());
  Commands cmds(rig);

  auto a = cmds.call("set_dock_target", {{"edge", "left"}, {"monitor", 5}});
  EXPECT_FALSE(a->done);  // waits for the main thread
  rig.shell.run_posted();
  ASSERT_TRUE(a->done);
  EXPECT_TRUE(a->ok) << a->json;
  EXPECT_EQ(a->json, "null");
  EXPECT_EQ(rig.bar.reserved, (Rect{0, 0, 76, 1080}));
  ASSERT_EQ(cmds.saved.size(), 1u);
  EXPECT_EQ(cmds.saved[0], (DockSettings{DockEdge::Left, 0, std::array<std::int32_t, 4>{0, 0, 1920, 1080}}));
  // Monitor 5 does not exist: the dock reports the one it stands on.
  EXPECT_EQ(cmds.call("get_dock_target", json::object())->json, R"({"edge":"left","monitor":0})");

  // The same target again: nothing moves, the file is written again.
  rig.bar.calls.clear();
  a = cmds.call("set_dock_target", {{"edge", "left"}, {"monitor", 0}});
  rig.shell.run_posted();
  EXPECT_TRUE(a->ok);
  EXPECT_TRUE(rig.bar.calls.empty());
  EXPECT_EQ(cmds.saved.size(), 2u);
}

TEST(DockCommands, SetDockTargetFailures) {
  Rig rig;
  ASSERT_TRUE(rig.dock->register_appbar(DockEdge::Right, 0).ok());
  Commands cmds(rig);
  // The argument reader's refusals.
  for (const json& bad : {json{{"edge", "top"}, {"monitor", 0}}, json{{"edge", "left"}, {"monitor", -1}},
                          json{{"edge", "left"}, {"monitor", 0.5}}, json{{"monitor", 0}}}) {
    auto a = cmds.call("set_dock_target", bad);
    EXPECT_TRUE(a->done && !a->ok) << bad.dump();
  }
  // A refused move: its text, the old placement, no file.
  rig.bar.fail_add = 1;
  auto a = cmds.call("set_dock_target", {{"edge", "left"}, {"monitor", 0}});
  rig.shell.run_posted();
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, R"("ABM_NEW failed for Left @monitor 0")");
  EXPECT_TRUE(cmds.saved.empty());
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Right);
  // A failed write after the move.
  cmds.save_error = "disk full";
  a = cmds.call("set_dock_target", {{"edge", "left"}, {"monitor", 0}});
  rig.shell.run_posted();
  EXPECT_EQ(a->json, R"("disk full")");
  EXPECT_EQ(rig.dock->current_edge(), DockEdge::Left);
  // The loop has ended: nothing runs.
  rig.shell.end_loop();
  a = cmds.call("set_dock_target", {{"edge", "right"}, {"monitor", 0}});
  EXPECT_TRUE(a->done);
  EXPECT_FALSE(a->ok);
}

TEST(DockCommands, SetDockHeight) {
  Rig rig;
  Commands cmds(rig);
  for (auto [in, out] : {std::pair{json(812.4), 812}, {json(-3), 0}, {json(25000), 20000}, {json(300), 300}}) {
    auto a = cmds.call("set_dock_height", {{"height", in}});
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(rig.dock->content_height(), out) << in;
  }
  EXPECT_TRUE(rig.dock->height_known());
  EXPECT_FALSE(cmds.call("set_dock_height", {{"height", "500"}})->ok);
}

}  // namespace
}  // namespace tavix::dock
