// The run table on fakes: records, saves, stops, logs and the publish throttle.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "runs/fakes.h"
#include "support/quiet_log.h"

namespace tavix::testing {
namespace {
using namespace std::chrono_literals;

class RunTable : public ::testing::Test {
 protected:
  QuietLog quiet;
  RunsRig rig;

  // A local item started, seen by one pass, with two lines of output.
  void start_local(const std::string& id) {
    rig.add(id, "local", "/bin/sleep 100");
    ASSERT_TRUE(rig.runs->start_item(id).ok());
    rig.last().out->append("hello\nworld\n");
    rig.pass();
  }
};

TEST_F(RunTable, SaveRestartsOnlyForALaunchField) {
  using Field = void (*)(Item&);
  struct Case {
    const char* name;
    Field change;
    bool restarts;
  } cases[] = {
      {"name", [](Item& i) { i.name = "new"; }, false},
      {"icon", [](Item& i) { i.icon = "x.png"; }, false},
      {"color", [](Item& i) { i.color = "#fff"; }, false},
      {"kind", [](Item& i) { i.kind = "remote"; }, true},
      {"command", [](Item& i) { i.command = "/bin/other"; }, true},
      {"cwd", [](Item& i) { i.cwd = "/tmp"; }, true},
      {"host", [](Item& i) { i.host = "h"; }, true},
      {"repo", [](Item& i) { i.repo = "r"; }, true},
      {"entry", [](Item& i) { i.entry = "e"; }, true},
      {"url", [](Item& i) { i.url = "http://u/"; }, true},
      {"urlHint", [](Item& i) { i.urlHint = "http://h/"; }, true},
      {"script", [](Item& i) { i.script = "s"; }, true},
      {"port", [](Item& i) { i.port = 1; }, true},
  };
  for (const auto& c : cases) {
    RunsRig r;
    Item& it = r.add("a", "local", "/bin/sleep 100");
    r.runs->sync_item_run(it);  // the first sync always counts
    EXPECT_EQ(r.pushes.size(), 1u) << c.name;
    ASSERT_TRUE(r.runs->start_item("a").ok());
    r.last().out->append("Local: http://localhost:5173/\n");
    r.pass();
    r.runs->set_item_open("a", true);
    auto before = r.state("a");
    size_t pushes = r.pushes.size();
    Item next = it;
    c.change(next);
    r.runs->sync_item_run(next);
    r.settle();  // the save hands the kill to the pool
    auto after = r.state("a");
    EXPECT_EQ(r.last().child->killed, c.restarts) << c.name;
    EXPECT_EQ(r.pushes.size(), pushes + (c.restarts ? 1 : 0)) << c.name;
    if (c.restarts) {
      runs::ItemState reset;
      reset.open = true;  // kept
      EXPECT_EQ(after, reset) << c.name;
      EXPECT_TRUE(r.runs->item_log("a").empty()) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;
      EXPECT_FALSE(r.runs->item_log("a").empty()) << c.name;
    }
  }
}

TEST_F(RunTable, StopMovesTheLinesIntoTheRingAndAnswersOnceTheChildHasEnded) {
  start_local("a");
  auto child = rig.last().child;
  child->dying = [] { std::this_thread::sleep_for(50ms); };
  rig.runs->stop_item("a");
  EXPECT_TRUE(child->stdin_closed);
  EXPECT_TRUE(child->killed);
  auto log = rig.runs->item_log("a");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"hello", "world"}));
  auto s = rig.state("a");
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.starting);
  EXPECT_TRUE(s.error.empty());
  // Unknown ids are no error and publish nothing.
  size_t pushes = rig.pushes.size();
  rig.runs->stop_item("nobody");
  EXPECT_EQ(rig.pushes.size(), pushes);
  EXPECT_TRUE(rig.runs->item_log("nobody").empty());
}

TEST_F(RunTable, LogIsTheRingThenTheLiveLinesAtMostFourHundred) {
  rig.add("a", "local", "/bin/sleep 100");
  std::string many;
  for (int i = 0; i < 300; ++i) many += "old " + std::to_string(i) + "\n";
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.last().out->append(many);
  rig.pass();
  rig.runs->stop_item("a");
  auto ring = rig.runs->item_log("a");
  ASSERT_EQ(ring.size(), 200u);  // the newest 200 of ring and process together
  EXPECT_EQ(ring.front(), "old 100");
  EXPECT_EQ(ring.back(), "old 299");
  // A new start empties the ring: its start line, then the newest live lines.
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.last().out->append(many);
  rig.pass();
  auto live = rig.runs->item_log("a");
  EXPECT_EQ(live.size(), 201u);
  EXPECT_EQ(live[1], "old 100");
  EXPECT_EQ(live.back(), "old 299");
  EXPECT_EQ(live.front().find("已启动："), 0u);
}

TEST_F(RunTable, ThrottleDropsUnforcedPushesWithinTwoHundredMilliseconds) {
  rig.runs->publish(false);
  rig.clock.sleep_for(100ms);
  rig.runs->publish(false);
  EXPECT_EQ(rig.pushes.size(), 1u);  // two unforced 100 ms apart: one push
  rig.clock.sleep_for(100ms);
  rig.runs->publish(true);
  EXPECT_EQ(rig.pushes.size(), 2u);  // forced always goes
  rig.runs->publish(false);
  EXPECT_EQ(rig.pushes.size(), 2u);  // unforced right after forced: dropped
  rig.clock.sleep_for(199ms);
  rig.runs->publish(false);
  EXPECT_EQ(rig.pushes.size(), 2u);
  rig.clock.sleep_for(1ms);
  rig.runs->publish(false);
  EXPECT_EQ(rig.pushes.size(), 3u);
}

TEST_F(RunTable, StatesAreCompactJsonWithElevenKeysInOrder) {
  EXPECT_EQ(rig.runs->states_json(), "{}");
  rig.runs->set_item_open("w", true);
  EXPECT_EQ(rig.runs->states_json(),
            "{\"w\":{\"running\":false,\"starting\":false,\"healthy\":false,\"port\":0,\"url\":\"\",\"open\":true,"
            "\"error\":\"\",\"color\":\"\",\"blink\":false,\"text\":\"\",\"updatedAt\":1000}}");
  EXPECT_EQ(rig.pushes.back(), rig.runs->states_json());
  // Open twice: one push; an id with no item gets a record without one.
  size_t pushes = rig.pushes.size();
  rig.runs->set_item_open("w", true);
  EXPECT_EQ(rig.pushes.size(), pushes);
}

TEST_F(RunTable, ServiceUrlOnlyWhileRunningAndHealthy) {
  start_local("a");
  rig.last().out->append("Local: http://localhost:5173/\n");
  rig.pass();
  EXPECT_EQ(rig.runs->service_url("a"), "http://localhost:5173/");
  rig.last().child->answer = runs::ExitPoll{runs::ExitPoll::Kind::Ended, 0};
  rig.pass();
  EXPECT_TRUE(rig.state("a").healthy);
  EXPECT_EQ(rig.runs->service_url("a"), std::nullopt);
  EXPECT_EQ(rig.runs->service_url("nobody"), std::nullopt);
}

TEST_F(RunTable, DropStopsAndForgets) {
  start_local("a");
  auto child = rig.last().child;
  size_t pushes = rig.pushes.size();
  rig.runs->drop_item_run("a");
  rig.settle();
  EXPECT_TRUE(child->killed);
  EXPECT_EQ(rig.runs->get_state("a"), std::nullopt);
  EXPECT_EQ(rig.pushes.size(), pushes + 1);
  rig.runs->drop_item_run("a");
  EXPECT_EQ(rig.pushes.size(), pushes + 1);
}

TEST_F(RunTable, IndicatorStoppedStaysStoppedUntilItsScriptChanges) {
  Item& it = rig.add("i", "indicator", "");
  rig.runs->init_item_runs();
  rig.pass();  // no script: not configured, no retry
  auto s = rig.state("i");
  EXPECT_EQ(s.text, "未配置");
  EXPECT_EQ(s.color, "#8b949e");
  EXPECT_EQ(s.error, "指示器还没有脚本");
  it.name = "renamed";
  rig.runs->sync_item_run(it);
  EXPECT_EQ(rig.state("i").text, "未配置");  // same fingerprint: untouched
  it.script = "tick()";
  rig.runs->sync_item_run(it);
  EXPECT_EQ(rig.state("i"), runs::ItemState{});
}

// Whatever ended the old child (a restart, the user's stop, a save with a
// new command, a delete, its own exit), the next one starts only once the
// old one's group is gone: a service on a fixed port would find it taken.
// The kills are slow here, and the store's calls hand them to the pool.
TEST_F(RunTable, ANewChildStartsOnlyOnceTheOldOneHasEnded) {
  struct Case {
    const char* name;
    std::function<Status(RunsRig&, int)> again;
  } cases[] = {
      {"restart", [](RunsRig& r, int) { return r.runs->restart_item("a"); }},
      {"stop, start",
       [](RunsRig& r, int) {
         r.runs->stop_item("a");
         return r.runs->start_item("a");
       }},
      {"new command, start",
       [](RunsRig& r, int i) {
         Item& it = r.items["a"];
         it.command = "/bin/sleep " + std::to_string(200 + i);
         r.runs->sync_item_run(it);
         return r.runs->start_item("a");
       }},
      {"delete, start",
       [](RunsRig& r, int) {
         r.runs->drop_item_run("a");
         return r.runs->start_item("a");
       }},
      {"exited, start",
       [](RunsRig& r, int) {
         r.last().child->answer = runs::ExitPoll{runs::ExitPoll::Kind::Ended, 1};
         r.pass();
         return r.runs->start_item("a");
       }},
  };
  for (const auto& c : cases) {
    RunsRig r;
    r.add("a", "local", "/bin/sleep 100");
    std::vector<std::string> overlaps;
    r.launcher->before = [&] {
      for (std::size_t i = 0; i < r.launcher->started.size(); ++i)
        if (!r.launcher->started[i].child->killed) overlaps.push_back("child " + std::to_string(i));
    };
    ASSERT_TRUE(r.runs->start_item("a").ok()) << c.name;
    for (int i = 1; i <= 5; ++i) {
      r.pass();
      r.last().child->dying = [] { std::this_thread::sleep_for(30ms); };
      ASSERT_TRUE(c.again(r, i).ok()) << c.name << " " << i;
    }
    EXPECT_EQ(r.launcher->started.size(), 6u) << c.name;
    EXPECT_TRUE(overlaps.empty()) << c.name << ": started beside " << overlaps.front();
  }
}

TEST_F(RunTable, StopAllEndsEveryChildTogether) {
  start_local("a");
  auto first = rig.last().child;
  start_local("b");
  auto second = rig.last().child;
  auto before = rig.clock.elapsed();
  size_t pushes = rig.pushes.size();
  rig.runs->stop_all_runs();
  EXPECT_TRUE(first->killed && second->killed);
  EXPECT_EQ(rig.clock.elapsed() - before, runs::kStopPause);  // one pause for all
  EXPECT_EQ(rig.pushes.size(), pushes);
}

}  // namespace
}  // namespace tavix::testing
