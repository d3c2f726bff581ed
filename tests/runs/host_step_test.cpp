// Indicator hosts in the supervisor's pass, on a fake host and a clock that
// moves only when told: the start with "load", outcomes applied to the
// state, ticks more than 5 s apart, the retry after a failure and none after
// a script that does not load, clicks, and stops.
#include <gtest/gtest.h>

#include "core/log.h"
#include "runs/fakes.h"

namespace tavix::testing {
namespace {
using namespace std::chrono_literals;
using K = runs::HostOutcome::Kind;

// Shared by the test and its FakeHost, so the test can still read what was sent and how often stop
// ran after Runs has let the host go.
struct HostBook {
  std::vector<std::string> sent;  // "load:<script>", "tick", ...
  std::vector<runs::HostOutcome> next;
  bool exited = false;
  int stops = 0;
};

class FakeHost final : public runs::IndicatorHost {
 public:
  explicit FakeHost(std::shared_ptr<HostBook> b) : b_(std::move(b)) {}
  // The exchange empties the queue, so an outcome put in next is handed over by one pump and not
  // again on later passes.
  std::vector<runs::HostOutcome> pump(const std::string&) override { return std::exchange(b_->next, {}); }
  bool stopped() const override { return b_->exited; }
  void send(std::string_view op, const std::string& script) override {
    b_->sent.push_back(op == "load" ? "load:" + script : std::string(op));
  }
  void stop() override { ++b_->stops; }

 private:
  std::shared_ptr<HostBook> b_;
};

class HostStep : public ::testing::Test {
 protected:
  // The rig has already built a Runs by the time this body runs, and build() copies spawn_host
  // into the environment, so it must run again once the spawner is set. The item and
  // init_item_runs then belong to the new Runs.
  HostStep() {
    set_log_sink([](std::string_view) {});
    rig.spawn_host = [this](const std::string& name, const std::string& cwd)
        -> Result<std::unique_ptr<runs::IndicatorHost>> {
      spawns.push_back(name + "|" + cwd);
      if (during_spawn) during_spawn();
      if (!spawn_error.empty()) return Error{spawn_error};
      hosts.push_back(std::make_shared<HostBook>());
      return std::unique_ptr<runs::IndicatorHost>(std::make_unique<FakeHost>(hosts.back()));
    };
    rig.build();
    Item& it = rig.add("i", "indicator", "");
    it.script = "host.onTick(() => {});\nhost.log(1)\n";
    it.cwd = "/w";
    rig.runs->init_item_runs();
  }
  ~HostStep() override { set_log_sink(nullptr); }
  HostBook& host() { return *hosts.back(); }
  // Time moves first, so the pass sees the clock d later; pass() then waits for the pool, so a
  // host it started is in place on return.
  void step(std::chrono::milliseconds d) {
    rig.clock.sleep_for(d);
    rig.pass();
  }

  RunsRig rig;
  std::vector<std::string> spawns;
  std::vector<std::shared_ptr<HostBook>> hosts;
  std::string spawn_error;
  std::function<void()> during_spawn;
};

TEST_F(HostStep, AWantedIndicatorStartsWithLoadAndTicksStrictlyAfterFiveSeconds) {
  rig.pass();
  ASSERT_EQ(spawns, std::vector<std::string>{"item i|/w"});
  EXPECT_EQ(host().sent, std::vector<std::string>{"load:" + rig.items["i"].script});
  auto s = rig.state("i");
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.starting);
  EXPECT_EQ(s.color, "#8b949e");
  EXPECT_EQ(rig.runs->item_log("i"), std::vector<std::string>{"指示器已启动（2 行脚本）"});
  // Counted from the load: no tick at 5000 ms, the first at 5001 ms, and none at 10000 ms, because
  // that tick is then only 4999 ms old.
  step(5000ms);
  EXPECT_EQ(host().sent.size(), 1u);  // exactly 5 s: not yet
  step(1ms);
  EXPECT_EQ(host().sent.back(), "tick");
  step(4999ms);
  EXPECT_EQ(host().sent.size(), 2u);
  rig.pass();
  EXPECT_EQ(spawns.size(), 1u);  // one host
}

TEST_F(HostStep, OutcomesChangeTheStateAndTheLog) {
  rig.pass();
  // A field left as nullopt keeps what the state had: text_only sets the text to 42 and leaves the
  // colour and blink that dot set just before it.
  runs::HostOutcome dot{K::Indicator, {}, std::string("#3fb950"), true, std::nullopt};
  runs::HostOutcome text_only{K::Indicator, {}, std::nullopt, std::nullopt, std::string("42")};
  host().next = {{K::Log, "宿主已就绪"}, {K::Loaded, ""}, dot, text_only};
  rig.pass();
  auto s = rig.state("i");
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.color, "#3fb950");
  EXPECT_TRUE(s.blink);
  EXPECT_EQ(s.text, "42");
  EXPECT_EQ(rig.runs->item_log("i").back(), "宿主已就绪");
}

TEST_F(HostStep, AScriptThatDoesNotLoadTurnsRedAndIsNotRetried) {
  rig.pass();
  host().next = {{K::LoadFailed, "脚本语法错误：x"}};
  rig.pass();
  auto s = rig.state("i");
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, "脚本语法错误：x");
  EXPECT_EQ(s.color, "#f85149");
  EXPECT_EQ(s.text, "脚本错误");
  EXPECT_EQ(host().stops, 1);
  // Forty steps of 250 ms are 10 s, twice the retry delay of a failed host, so a retry would show
  // as a second spawn.
  for (int i = 0; i < 40; ++i) step(250ms);
  EXPECT_EQ(spawns.size(), 1u);
  EXPECT_EQ(rig.runs->click_indicator("i").error(), "脚本语法错误：x");
}

TEST_F(HostStep, AnErrorOrAnExitIsRetriedFiveSecondsLater) {
  for (bool exit : {false, true}) {
    // The retry after the first round's error is seen in the second round: no spawn at 4999 ms,
    // then 1 ms more, and the pass that opens the next round must spawn. A retry is thus due at
    // exactly 5 s, unlike a tick.
    std::size_t before = spawns.size();
    rig.pass();
    ASSERT_EQ(spawns.size(), before + 1);
    if (exit) {
      host().exited = true;
      host().next = {{K::Error, "node 已退出（代码 未知）"}};
    } else {
      host().next = {{K::Error, "宿主调用失败"}};
    }
    rig.pass();
    EXPECT_FALSE(rig.state("i").running);
    EXPECT_EQ(host().stops, 1);
    step(4999ms);
    EXPECT_EQ(spawns.size(), before + 1);
    rig.clock.sleep_for(1ms);
  }
}

TEST_F(HostStep, ASpawnThatFailsIsShownAndNotRetried) {
  spawn_error = "没有找到 node.exe —— 指示器需要目标机器安装 Node.js（其余四种图标不需要）";
  rig.pass();
  auto s = rig.state("i");
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, spawn_error);
  EXPECT_EQ(s.color, "#f85149");
  EXPECT_EQ(s.text, "无法启动");
  step(10s);
  EXPECT_EQ(spawns.size(), 1u);
}

TEST_F(HostStep, ClicksReachTheRunningHost) {
  EXPECT_EQ(rig.runs->click_indicator("i").error(), "指示器未运行");
  EXPECT_EQ(rig.runs->click_indicator("nobody").error(), "指示器未运行");
  rig.pass();
  EXPECT_TRUE(rig.runs->click_indicator("i").ok());
  EXPECT_EQ(host().sent.back(), "click");
}

TEST_F(HostStep, AtExitEveryHostHasStoppedBeforeTheHostsAreToldTheyEnded) {
  std::optional<int> stops_then;
  // Reads the count at the moment of the call, so 1 proves that the stop came first. The hook is
  // copied by build(), hence the rebuild below.
  rig.hosts_ended = [&] { stops_then = host().stops; };
  rig.build();
  rig.runs->init_item_runs();
  rig.pass();
  rig.runs->stop_all_runs();
  EXPECT_EQ(stops_then, 1);
}

TEST_F(HostStep, StoppingEndsTheHostAndAStartThatLandsLateIsDropped) {
  rig.pass();
  rig.runs->stop_item("i");
  EXPECT_EQ(host().stops, 1);
  EXPECT_FALSE(rig.state("i").running);
  // A restart while its spawn runs: the host that lands belongs to no one.
  ASSERT_TRUE(rig.runs->restart_item("i").ok());
  // The stop lands inside the spawn, before the new host is returned. That host is then stopped
  // once and gets no load, and the item stays not running.
  during_spawn = [this] {
    during_spawn = nullptr;
    rig.runs->stop_item("i");
  };
  rig.pass();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(host().stops, 1);
  EXPECT_TRUE(host().sent.empty());
  EXPECT_FALSE(rig.state("i").running);
}

}  // namespace
}  // namespace tavix::testing
