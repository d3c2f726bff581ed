// Starting, the supervisor's pass, probes and waiting, on fakes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "runs/fakes.h"
#include "support/quiet_log.h"
#include "support/temp_dir.h"

namespace tavix::testing {
namespace {
using namespace std::chrono_literals;

// quiet is declared before rig and so destroyed after it: the log stays silent while the rig waits
// for its jobs and drops Runs.
class Supervisor : public ::testing::Test {
 protected:
  QuietLog quiet;
  RunsRig rig;
};

const char* const kAddressError = "程序在运行，但没能从输出里认出地址。给它填上「端口」，或把地址写进「兜底地址」。";

TEST_F(Supervisor, StartResetsToStartingAndThePassMovesItOn) {
  rig.add("a", "local", "/bin/sleep 100").cwd = "/no/such/folder";
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  EXPECT_EQ(rig.last().argv, (runs::Argv{"/bin/sleep", "100"}));
  EXPECT_EQ(rig.last().cwd, "/no/such/folder");  // the launcher decides it is no folder
  EXPECT_TRUE(rig.state("a").starting);
  // Already under way: nothing new.
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  EXPECT_EQ(rig.launcher->started.size(), 1u);
  rig.last().out->append("  Local: http://localhost:5173/\n");
  // The pass reads the output and queues the probe; pass() then waits for the pool, so the probe's
  // answer is in the state without a second pass.
  rig.pass();
  auto s = rig.state("a");
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.starting);
  EXPECT_EQ(s.url, "http://localhost:5173/");
  EXPECT_EQ(s.port, 5173);
  EXPECT_TRUE(s.healthy);  // a new address is probed at once
  EXPECT_EQ(rig.probes, std::vector<std::string>{"http://localhost:5173/"});
  EXPECT_EQ(rig.icon_asks, std::vector<std::vector<std::string>>{{"http://localhost:5173/"}});
}

TEST_F(Supervisor, ExitShowsTheCodeAndTheTail) {
  struct Case {
    std::string out;
    std::optional<int> code;
    std::string want;
  } cases[] = {
      {"one\ntwo\n", 3, "进程已退出（代码 3）：\none\ntwo"},
      {"", 3, "进程已退出（代码 3）"},
      {"x\n", std::nullopt, "进程已退出（代码 未知）：\nx"},  // ended by a signal
  };
  for (const auto& c : cases) {
    RunsRig r;
    r.add("a", "local");
    ASSERT_TRUE(r.runs->start_item("a").ok());
    r.last().out->append(c.out);
    r.last().child->answer = runs::ExitPoll{runs::ExitPoll::Kind::Ended, c.code};
    r.pass();
    auto s = r.state("a");
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.error, c.want);
    auto ready = r.runs->wait_ready("a", 45s);
    ASSERT_FALSE(ready.ok());
    EXPECT_EQ(ready.error(), c.want);
    // Starting again clears the ended process away.
    ASSERT_TRUE(r.runs->start_item("a").ok());
    EXPECT_EQ(r.launcher->started.size(), 2u);
    // The first child had ended by itself, yet its group has been killed by the time the second
    // start returns: a group can outlive the child that led it.
    EXPECT_TRUE(r.launcher->started[0].child->killed);
  }
}

TEST_F(Supervisor, PortProbeAfterSixQuietSecondsInOrderOnce) {
  // One item per rig: two probes run side by side on the pool.
  struct Case {
    const char* kind;
    std::vector<std::uint16_t> want;
  } cases[] = {
      {"local", {8080, 8081, 8079, 8082, 8078, 3000, 4173, 5000, 5173, 7000, 8000, 8080, 8501, 8888, 9000}},
      {"remote", {8080, 8081, 8079, 8082, 8078}},  // only its own port and neighbours
  };
  // The order is the item's own port, its neighbours at +1, -1, +2 and -2, then, for a local item,
  // a fixed list of ports. That list holds 8080 too, so 8080 is tried a second time.
  for (const auto& c : cases) {
    RunsRig r;
    Item& it = r.add("a", c.kind);
    it.port = 8080;
    if (std::string_view(c.kind) == "remote") it.host = "me@box";
    ASSERT_TRUE(r.runs->start_item("a").ok());
    r.clock.sleep_for(6s);
    r.pass();
    EXPECT_TRUE(r.connects.empty()) << c.kind;  // exactly 6 s is not past the wait
    r.clock.sleep_for(1ms);
    r.pass();
    EXPECT_EQ(r.connects, c.want) << c.kind;
    r.pass();
    EXPECT_EQ(r.state("a").error, kAddressError) << c.kind;
    r.clock.sleep_for(10s);
    r.pass();
    EXPECT_EQ(r.connects.size(), c.want.size()) << c.kind;  // once per process
  }
}

TEST_F(Supervisor, PortProbeFindsAListenerAndAHintFillsIn) {
  rig.add("a", "local").port = 8080;
  rig.add("h", "local").urlHint = " http://LOCALHOST:9/app ";
  // One table serves both items. For a, 8080 fails and 8081 answers, so its address takes 8081 and
  // not the configured port. 8081 is not in the fixed list, so h finds no listener and falls back
  // on its hint, trimmed and with the host in lower case.
  rig.listening = {8081};
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  ASSERT_TRUE(rig.runs->start_item("h").ok());
  rig.clock.sleep_for(7s);
  rig.pass();
  rig.pass();
  EXPECT_EQ(rig.state("a").url, "http://127.0.0.1:8081/");
  EXPECT_EQ(rig.state("a").port, 8081);
  EXPECT_EQ(rig.state("h").url, "http://localhost:9/app");
  EXPECT_TRUE(rig.state("h").error.empty());
}

TEST_F(Supervisor, RemoteAllInterfacesAddressTakesTheHost) {
  Item& it = rig.add("r", "remote", "  serve  ");
  it.host = "me@box.lan:2222";
  ASSERT_TRUE(rig.runs->start_item("r").ok());
  EXPECT_EQ(rig.last().argv,
            (runs::Argv{"/usr/bin/ssh", "-o", "BatchMode=yes", "-tt", "-p", "2222", "--", "me@box.lan", "serve"}));
  rig.last().out->append("Listening on 0.0.0.0:8000\r\n");
  rig.pass();
  EXPECT_EQ(rig.state("r").url, "http://box.lan:8000/");
}

TEST_F(Supervisor, HealthProbeDueStrictlyAfterTwoSecondsAndOnlyForItsUrl) {
  rig.add("a", "local");
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.last().out->append("Local: http://localhost:1/\n");
  rig.pass();
  ASSERT_EQ(rig.probes.size(), 1u);
  rig.clock.sleep_for(2s);
  rig.pass();
  EXPECT_EQ(rig.probes.size(), 1u);
  rig.clock.sleep_for(1ms);
  rig.pass();
  EXPECT_EQ(rig.probes.size(), 2u);
  // A result for an address replaced while it ran is dropped.
  rig.clock.sleep_for(3s);
  rig.during_probe = [&] {
    rig.during_probe = nullptr;
    rig.probe_answer = false;  // the answer for :2, asked inside this pass
    rig.last().out->append("Local: http://localhost:2/\n");
    rig.runs->supervisor_pass();  // the supervisor goes on while the probe runs on the pool
  };
  rig.probe_answer = true;
  rig.pass();
  // The hook's own pass saw the new address while the probe of the old one was still out. It
  // started no second probe, so the count is three and not four.
  EXPECT_EQ(rig.probes.size(), 3u);  // one probe per record at a time
  EXPECT_EQ(rig.state("a").url, "http://localhost:2/");
  EXPECT_FALSE(rig.state("a").healthy);  // the late true for :1 did not land on :2
  // The clock has not moved since, yet :2 is probed on this pass: a new address does not wait out
  // the 2 s.
  rig.pass();
  EXPECT_EQ(rig.probes.back(), "http://localhost:2/");
}

TEST_F(Supervisor, NonWebAddressIsNeverProbed) {
  rig.add("a", "local").urlHint = "-K/etc/passwd";
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.clock.sleep_for(7s);
  rig.pass();
  rig.pass();
  rig.clock.sleep_for(3s);
  rig.pass();
  EXPECT_EQ(rig.state("a").url, "-K/etc/passwd");
  EXPECT_TRUE(rig.probes.empty());
  EXPECT_FALSE(rig.state("a").healthy);
}

TEST_F(Supervisor, TwoQuietPassesPublishNothing) {
  rig.add("a", "local");
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.pass();
  rig.clock.sleep_for(1s);
  // Counted after the first pass, which may publish. The next passes come 1 s and 2 s after it,
  // short of the 6 s at which the port probe would begin, so no state changes and nothing may be
  // pushed.
  size_t pushes = rig.pushes.size();
  rig.pass();
  rig.clock.sleep_for(1s);
  rig.pass();
  EXPECT_EQ(rig.pushes.size(), pushes);
}

TEST_F(Supervisor, WaitReadyOutcomes) {
  EXPECT_EQ(rig.runs->wait_ready("nobody", 45s).error(), "图标不存在");
  // Makes a record for an id that has no item. A wait on it fails as a start that did not succeed,
  // while an id with neither item nor record is reported as unknown.
  rig.runs->set_item_open("w", true);
  EXPECT_EQ(rig.runs->wait_ready("w", 45s).error(), "启动失败");

  rig.add("a", "local");
  ASSERT_TRUE(rig.runs->start_item("a").ok());
  rig.last().out->append("Local: http://localhost:5/\n");
  rig.pass();
  auto t0 = rig.clock.elapsed();
  EXPECT_EQ(rig.runs->wait_ready("a", 45s).value(), "http://localhost:5/");
  EXPECT_EQ(rig.clock.elapsed(), t0);

  rig.add("q", "local");
  ASSERT_TRUE(rig.runs->start_item("q").ok());
  rig.pass();
  t0 = rig.clock.elapsed();
  EXPECT_EQ(rig.runs->wait_ready("q", 45s).error(), "等待服务启动超时（45 秒）");
  // The fake clock moves only by the wait's own sleeps, so no real 45 s pass. The wait gives up at
  // a poll strictly past the limit, at most one kWaitPoll over.
  EXPECT_GT(rig.clock.elapsed() - t0, 45s);
  EXPECT_LE(rig.clock.elapsed() - t0, 45s + runs::kWaitPoll);

  rig.last().out->append("compiling\n");
  rig.pass();
  EXPECT_EQ(rig.runs->wait_ready("q", 1s).error(), "等待服务启动超时（1 秒）。最近的输出：\ncompiling");

  // A running process with an error is waited for, then reports the error.
  rig.clock.sleep_for(7s);
  rig.pass();
  rig.pass();
  EXPECT_EQ(rig.runs->wait_ready("q", 1s).error(), kAddressError);
}

TEST_F(Supervisor, FailedStartsNoteTheirReason) {
  rig.launcher->fail = "Permission denied";
  rig.add("a", "local", "/bin/true x");
  auto r = rig.runs->start_item("a");
  ASSERT_FALSE(r.ok());
  // The message names the program without its argument x, and the same text goes to the caller,
  // the state and the item's log.
  EXPECT_EQ(r.error(), "无法运行 /bin/true：Permission denied");
  auto s = rig.state("a");
  EXPECT_EQ(s.error, r.error());
  EXPECT_FALSE(s.starting);
  EXPECT_EQ(rig.runs->item_log("a"), std::vector<std::string>{r.error()});

  EXPECT_EQ(rig.runs->start_item("nobody").error(), "图标不存在");
  rig.add("w", "website");
  EXPECT_EQ(rig.runs->start_item("w").error(), "这个图标不启动服务");
  EXPECT_EQ(rig.runs->restart_item("w").error(), "这个图标不启动服务");
  // A refused kind leaves no record, unlike a failed launch, whose error stays in the state.
  EXPECT_EQ(rig.runs->get_state("w"), std::nullopt);
}

TEST_F(Supervisor, ExtensionIdMustNameAFolderOfItsOwn) {
  TempDir t;
  rig.config = t.path();
  // build() copies the config path, so it must run again after the path changes.
  rig.build();
  // Joined below extensions, this id would climb out of the config folder to a sibling of it. It
  // is refused before any work: no git call, no child, no extensions folder. The error is still
  // recorded under the id.
  Item& it = rig.add("../../x", "extension");
  it.repo = "https://example.org/r.git";
  it.entry = "{{dir}}/run";
  auto r = rig.runs->start_item("../../x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "图标 id 不能用作文件夹名：../../x");
  EXPECT_EQ(rig.state("../../x").error, r.error());
  EXPECT_TRUE(rig.git_calls.empty());
  EXPECT_TRUE(rig.launcher->started.empty());
  EXPECT_FALSE(std::filesystem::exists(t.path() / "extensions"));
}

TEST_F(Supervisor, ExtensionClonesThenPullsAndRunsItsEntry) {
  TempDir t;
  rig.config = t.path();
  rig.build();
  Item& it = rig.add("ext1", "extension");
  it.repo = "file:///r.git";
  it.entry = "/bin/sh {{dir}}/run.sh {{dir}}";
  const std::string dir = (t.path() / "extensions" / "ext1").string();
  ASSERT_TRUE(rig.runs->start_item("ext1").ok());
  ASSERT_EQ(rig.git_calls.size(), 1u);
  EXPECT_EQ(rig.git_calls[0], runs::git_clone_args("file:///r.git", dir));
  EXPECT_EQ(rig.last().argv, (runs::Argv{"/bin/sh", dir + "/run.sh", dir}));
  EXPECT_EQ(rig.last().cwd, dir);
  EXPECT_EQ(rig.runs->item_log("ext1").front(), "准备仓库 file:///r.git -> " + dir);
  // With a .git folder there, the next start pulls instead of cloning. The rig looks up its git
  // function at each call, so replacing it below needs no build().
  std::filesystem::create_directories(dir + "/.git");
  rig.git = [](const runs::Argv&) -> Result<std::string> { return Error{"git 失败：offline"}; };
  ASSERT_TRUE(rig.runs->restart_item("ext1").ok());  // a failed pull starts what is there
  EXPECT_EQ(rig.git_calls.back(), runs::git_pull_args(dir));
  EXPECT_EQ(rig.launcher->started.size(), 2u);
  // A failed clone ends the start with git's text.
  Item& other = rig.add("ext2", "extension");
  // ext2 has no folder yet, so the same git failure now hits a clone, and with nothing on disk to
  // run the start fails.
  other.repo = "file:///gone.git";
  auto r = rig.runs->start_item("ext2");
  EXPECT_EQ(r.error(), "git 失败：offline");
  EXPECT_EQ(rig.state("ext2").error, "git 失败：offline");
}

// A stop while the first start clones, then a start at once: the second
// clone waits for the first (one folder, one git at a time), and the stopped
// start starts no child.
TEST_F(Supervisor, AStartAfterAStopDuringACloneWaitsForThatClone) {
  TempDir t;
  rig.config = t.path();
  std::mutex m;
  std::condition_variable cv;
  // clones counts calls begun, cloning those under way, and most the highest cloning seen; a most
  // of 2 would mean two gits in one folder at once.
  int clones = 0, cloning = 0, most = 0;
  bool release = false;
  rig.git = [&](const runs::Argv&) -> Result<std::string> {
    std::unique_lock lk(m);
    int n = ++clones;
    most = std::max(most, ++cloning);
    cv.notify_all();
    if (n == 1) cv.wait_for(lk, 10s, [&] { return release; });
    --cloning;
    return std::string();
  };
  rig.build();
  Item& it = rig.add("ext", "extension");
  it.repo = "file:///r.git";
  it.entry = "/bin/sh {{dir}}/run.sh";
  std::optional<Status> first, second;
  std::thread a([&] { first = rig.runs->start_item("ext"); });
  {
    std::unique_lock lk(m);
    // The stop below must land inside the first clone, so wait until that clone has begun.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return clones == 1; }));
  }
  rig.runs->stop_item("ext");
  std::thread b([&] { second = rig.runs->start_item("ext"); });
  {
    // A second clone would begin well within this while the first is held.
    std::unique_lock lk(m);
    // The result is not used: as a rule this runs out after 300 ms with clones still 1, and a
    // second clone that began early would show in most.
    cv.wait_for(lk, 300ms, [&] { return clones == 2; });
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(clones, 2);
  // A start that was stopped on its way still answers ok; it only starts no child.
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ(rig.launcher->started.size(), 1u);  // the second start's child only
  EXPECT_TRUE(rig.state("ext").starting);
}

TEST_F(Supervisor, StopDuringAStartLeavesNoChildBehind) {
  struct Case {
    const char* name;
    std::function<void(runs::Runs&, Item&)> meanwhile;
  } cases[] = {
      {"stop", [](runs::Runs& r, Item&) { r.stop_item("a"); }},
      {"delete", [](runs::Runs& r, Item&) { r.drop_item_run("a"); }},
      {"new command", [](runs::Runs& r, Item& it) {
         Item changed = it;
         changed.command = "/bin/other";
         r.sync_item_run(changed);
       }},
  };
  for (const auto& c : cases) {
    RunsRig r;
    Item& it = r.add("a", "local", "/bin/sleep 100");
    // Runs inside the launch, when the start is under way but there is no child to kill yet. So
    // the start itself has to notice the change once the launch returns, and kill the child it was
    // given.
    r.launcher->before = [&] { c.meanwhile(*r.runs, it); };
    ASSERT_TRUE(r.runs->start_item("a").ok()) << c.name;
    ASSERT_EQ(r.launcher->started.size(), 1u) << c.name;
    EXPECT_TRUE(r.last().child->killed) << c.name;
    auto s = r.runs->get_state("a");
    // After a delete there may be no record at all, so no state passes as well as an idle one.
    EXPECT_FALSE(s && (s->starting || s->running)) << c.name;
    r.pass();
    EXPECT_FALSE(r.runs->get_state("a") && r.runs->get_state("a")->running) << c.name;
  }
}

}  // namespace
}  // namespace tavix::testing
