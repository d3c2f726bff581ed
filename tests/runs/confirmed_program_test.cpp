// Runs that came by sync, through the whole program: a synced indicator does
// not start at the next start and starts after a save here; a synced local
// item does not run on a start or a click, which show what would run, and
// runs once that is confirmed (never on a confirmation of other fields).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "runs/runs.h"
#include "support/test_program.h"

namespace tavix::testing {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

json item_state(ProgramRig& rig, const std::string& id) {
  json all = json::parse(rig.call("list_item_states").json);
  return all.contains(id) ? all[id] : json();
}

json state_when(ProgramRig& rig, const std::string& id, const std::function<bool(const json&)>& pred) {
  json s;
  for (int i = 0; i < 200; ++i) {
    s = item_state(rig, id);
    if (!s.is_null() && pred(s)) return s;
    std::this_thread::sleep_for(50ms);
  }
  return s;
}

void apply_state(ProgramRig& rig, const json& items) {
  json state{{"items", items}, {"icons", json::object()}, {"blobs", json::object()}, {"updatedAt", ""}};
  auto a = rig.call("apply_sync_state", state.dump());
  ASSERT_TRUE(a.ok) << a.json;
}

// The program ends and a new one starts on the same folders.
void restart(ProgramRig& rig) {
  rig.program->on_exit_requested();
  rig.program.reset();
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  rig.program = std::make_unique<app::Program>(shell_only_desktop(rig.shell), paths_in(rig.dir), std::move(opts));
  rig.program->starts().run_all(rig.program->handle());
}

// The rows the confirmation stored for the dock menu.
json asked(ProgramRig& rig) {
  rig.shell.run_posted();
  return json::parse(rig.call("get_dock_menu").json);
}

const json* row(const json& rows, const std::string& command) {
  for (const auto& r : rows)
    if (r["command"] == command) return &r;
  return nullptr;
}

// The text rows joined: a long text is wrapped over several.
bool hint(const json& rows, const std::string& text) {
  std::string joined;
  for (const auto& r : rows)
    if (r["command"] == "") joined += r["label"].get<std::string>();
  return joined.find(text) != std::string::npos;
}

TEST(ConfirmedRunsProgram, ASyncedIndicatorWaitsAtTheNextStartUntilASaveHere) {
  ProgramRig rig;
  rig.program->starts().run_all(rig.program->handle());
  json ind{{"id", "ind"}, {"name", "Synced"}, {"kind", "indicator"},
           {"script", "host.setIndicator({color: '#3fb950', text: 'up'})"}};
  apply_state(rig, json::array({ind}));
  restart(rig);

  Item as_item;
  as_item.name = "Synced";
  const std::string waiting = runs::unconfirmed_text(as_item);
  json s = state_when(rig, "ind", [&](const json& s) { return s["error"] == waiting; });
  EXPECT_EQ(s["error"], waiting) << s.dump();
  EXPECT_EQ(s["running"], false);
  for (const auto& l : json::parse(rig.call("get_item_log", R"({"id":"ind"})").json))
    EXPECT_EQ(l.get<std::string>().find("指示器已启动"), std::string::npos) << l;

  // Its click asks, showing the script.
  auto click = rig.call("open_item", R"({"id":"ind"})");
  EXPECT_FALSE(click.ok);
  EXPECT_EQ(json::parse(click.json), waiting);
  json rows = asked(rig);
  EXPECT_TRUE(hint(rows, ind["script"].get<std::string>())) << rows.dump();
  EXPECT_NE(row(rows, "start_item"), nullptr) << rows.dump();

  // A save here (the editor's, fields unchanged) makes it the user's: it starts.
  ASSERT_TRUE(rig.call("save_item", json{{"item", ind}}.dump()).ok);
  if (json::parse(rig.call("node_status").json).is_null()) GTEST_SKIP() << "no node to run the host";
  s = state_when(rig, "ind", [](const json& s) { return s["running"] == true; });
  EXPECT_EQ(s["running"], true) << s.dump();
  EXPECT_EQ(s["error"], "");

  // One that arrives while the program runs: its click asks, and the
  // window's confirmation starts it.
  json late{{"id", "late"}, {"name", "Late"}, {"kind", "indicator"}, {"script", "host.setIndicator({text: 'late'})"}};
  apply_state(rig, json::array({ind, late}));
  EXPECT_FALSE(rig.call("open_item", R"({"id":"late"})").ok);
  json late_rows = asked(rig);
  const json* confirm = row(late_rows, "start_item");
  ASSERT_NE(confirm, nullptr);
  auto started = rig.call("start_item", (*confirm)["args"].dump());
  ASSERT_TRUE(started.ok) << started.json;
  s = state_when(rig, "late", [](const json& s) { return s["running"] == true; });
  EXPECT_EQ(s["running"], true) << s.dump();
}

TEST(ConfirmedRunsProgram, ASyncedCommandRunsOnlyWhenTheShownFieldsAreConfirmed) {
  ProgramRig rig;
  rig.program->starts().run_all(rig.program->handle());
  auto marker = rig.dir / "ran";
  std::string cmd = "touch '" + marker.string() + "'";
  json loc{{"id", "loc"}, {"name", "Synced"}, {"kind", "local"}, {"command", cmd}};
  apply_state(rig, json::array({loc}));

  // A start from the menu and a click on the tile: nothing runs, both ask.
  for (const char* how : {"start_item", "open_item"}) {
    auto a = rig.call(how, R"({"id":"loc"})");
    EXPECT_FALSE(a.ok) << how;
    json rows = asked(rig);
    EXPECT_TRUE(hint(rows, "命令：" + cmd)) << rows.dump();
    ASSERT_NE(row(rows, "close_window"), nullptr) << rows.dump();
    EXPECT_EQ((*row(rows, "close_window"))["args"], json({{"label", "dockmenu"}}));
  }
  json rows = asked(rig);
  ASSERT_NE(row(rows, "start_item"), nullptr);
  json shown = *row(rows, "start_item");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The server changes the command while the window is up: confirming the
  // window does not confirm the new command.
  json changed = loc;
  changed["command"] = cmd + "2";
  apply_state(rig, json::array({changed}));
  EXPECT_FALSE(rig.call("start_item", shown["args"].dump()).ok);
  apply_state(rig, json::array({loc}));

  // Cancel runs nothing; confirming what was shown starts it and is kept.
  EXPECT_TRUE(rig.call("close_window", R"({"label":"dockmenu"})").ok);
  EXPECT_FALSE(std::filesystem::exists(marker));
  auto confirmed = rig.call("start_item", shown["args"].dump());
  ASSERT_TRUE(confirmed.ok) << confirmed.json;
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
  restart(rig);
  auto again = rig.call("start_item", R"({"id":"loc"})");
  EXPECT_TRUE(again.ok) << again.json;
}

// The run records are made once the dock's page has loaded, and the page may
// ask to start an item before that: an item this machine had before it kept a
// record of confirmed runs is its user's own from the setup on, not one that
// waits for a confirmation.
TEST(ConfirmedRunsProgram, AnItemFromBeforeTheRecordStartsBeforeTheDockPageHasLoaded) {
  ProgramRig rig;
  rig.program.reset();
  std::filesystem::create_directories(rig.config());
  json items = json::array({json{{"id", "own"}, {"name", "Own"}, {"kind", "local"}, {"url", ""},
                                 {"command", "sleep 30"}, {"hidden", false}}});
  {
    std::ofstream out(rig.config() / "items.json");
    out << items.dump();
  }
  platform::WindowOptions o;
  o.label = "dock";
  o.visible = false;
  (void)rig.shell.create_window(o);
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  rig.program = std::make_unique<app::Program>(shell_only_desktop(rig.shell), paths_in(rig.dir), std::move(opts));
  ASSERT_TRUE(rig.program->setup().ok());

  auto started = rig.call("start_item", R"({"id":"own"})");
  EXPECT_TRUE(started.ok) << started.json;
  EXPECT_TRUE(state_when(rig, "own", [](const json& s) { return s.value("running", false); }).value("running", false));
  rig.program->on_exit_requested();
}

}  // namespace
}  // namespace tavix::testing
