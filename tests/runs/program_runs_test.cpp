// The run commands through the whole program: its dispatcher, the store's
// save hook, real children and the supervisor thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_program.h"

namespace tavix::testing {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

json states(ProgramRig& rig) {
  auto a = rig.call("list_item_states");
  EXPECT_TRUE(a.ok) << a.json;
  return json::parse(a.json);
}

// Polls list_item_states (bounded) until pred holds for the item's state.
json state_when(ProgramRig& rig, const std::string& id, const std::function<bool(const json&)>& pred) {
  json s;
  for (int i = 0; i < 100; ++i) {
    json all = states(rig);
    if (all.contains(id)) {
      s = all[id];
      if (pred(s)) return s;
    }
    std::this_thread::sleep_for(50ms);
  }
  return s;
}

TEST(ProgramRuns, UnknownIdsAreNoError) {
  ProgramRig rig;
  EXPECT_EQ(rig.call("list_item_states").json, "{}");
  EXPECT_EQ(rig.call("stop_item", R"({"id":"nobody"})").json, "null");
  EXPECT_EQ(rig.call("get_item_log", R"({"id":"nobody"})").json, "[]");
  auto a = rig.call("start_item", R"({"id":"nobody"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"图标不存在\"");
}

TEST(ProgramRuns, ExitCodeAndTailThenASaveWithANewCommandResets) {
  ProgramRig rig;
  ASSERT_TRUE(rig.call("save_item", R"({"item":{"id":"t1","name":"Three","kind":"local",
      "command":"printf 'one\\ntwo\\n'; exit 3"}})").ok);
  auto started = rig.call("start_item", R"({"id":"t1"})");
  ASSERT_TRUE(started.ok) << started.json;
  json s = state_when(rig, "t1", [](const json& s) { return !s["error"].get<std::string>().empty(); });
  EXPECT_EQ(s["error"], "进程已退出（代码 3）：\none\ntwo");
  EXPECT_EQ(s["running"], false);
  auto log = json::parse(rig.call("get_item_log", R"({"id":"t1"})").json);
  EXPECT_EQ(log.back(), "two");
  ASSERT_TRUE(rig.call("save_item", R"({"item":{"id":"t1","name":"Renamed","kind":"local",
      "command":"printf 'one\\ntwo\\n'; exit 3"}})").ok);
  EXPECT_EQ(states(rig)["t1"]["error"], s["error"]);  // a new name keeps the run
  ASSERT_TRUE(rig.call("save_item", R"({"item":{"id":"t1","name":"Renamed","kind":"local","command":"exit 4"}})").ok);
  EXPECT_EQ(states(rig)["t1"]["error"], "");
  EXPECT_EQ(rig.call("get_item_log", R"({"id":"t1"})").json, "[]");
}

TEST(ProgramRuns, StartUpMakesRecordsAndTheExitEndsEveryChild) {
  ProgramRig rig;
  rig.program->starts().run_all(rig.program->handle());
  json all = states(rig);
  EXPECT_TRUE(all.contains("seed-github") && all.contains("seed-google")) << all.dump();
  ASSERT_TRUE(rig.call("save_item", R"({"item":{"id":"s1","name":"Sleeper","kind":"local",
      "command":"sleep 60 & echo child $!; wait"}})").ok);
  ASSERT_TRUE(rig.call("start_item", R"({"id":"s1"})").ok);
  json s = state_when(rig, "s1", [](const json& s) { return s["running"] == true; });
  ASSERT_EQ(s["running"], true);
  std::string line;
  for (int i = 0; i < 100 && line.empty(); ++i) {
    for (const auto& l : json::parse(rig.call("get_item_log", R"({"id":"s1"})").json))
      if (l.get<std::string>().rfind("child ", 0) == 0) line = l;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(line.empty());
  pid_t grandchild = std::stoi(line.substr(6));
  rig.program->on_exit_requested();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::access(("/proc/" + std::to_string(grandchild) + "/exe").c_str(), F_OK) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the exit left " << grandchild << " running";
}

}  // namespace
}  // namespace tavix::testing
