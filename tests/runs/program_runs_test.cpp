// The run commands through the whole program: its dispatcher, the store's
// save hook, real children and the supervisor thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_answer.h"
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
json state_when(ProgramRig& rig, const std::string& id, const std::function<bool(const json&)>& pred,
                int polls = 100) {
  json s;
  for (int i = 0; i < polls; ++i) {
    json all = states(rig);
    if (all.contains(id)) {
      s = all[id];
      if (pred(s)) return s;
    }
    std::this_thread::sleep_for(50ms);
  }
  return s;
}

// The first log line of the item that starts with `prefix`, waiting (bounded).
std::string log_line_with(ProgramRig& rig, const std::string& id, const std::string& prefix) {
  for (int i = 0; i < 250; ++i) {
    for (const auto& l : json::parse(rig.call("get_item_log", R"({"id":")" + id + R"("})").json))
      if (l.get<std::string>().rfind(prefix, 0) == 0) return l;
    std::this_thread::sleep_for(20ms);
  }
  return {};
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

namespace tavix::testing {
namespace {

// The Python interpreter itself (not a launcher script in front of it), so
// the service below is up within a few milliseconds of its start.
std::string python_program() {
  std::string out;
  if (FILE* f = ::popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A service that binds its fixed port the moment it starts: a restart that
// started it before the old one had gone would fail with "Address already
// in use" and show the exit as the item's error.
TEST(ProgramRuns, FiveRestartsOfAFixedPortServiceAreEachHealthy) {
  std::string python = python_program();
  if (python.empty()) GTEST_SKIP() << "no python3";
  ProgramRig rig;
  std::uint16_t port = free_port();
  std::filesystem::path script = rig.dir.path() / "serve.py";
  std::ofstream(script) << R"(import _socket, sys
s = _socket.socket(_socket.AF_INET, _socket.SOCK_STREAM)
s.setsockopt(_socket.SOL_SOCKET, _socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("http://127.0.0.1:%s/" % sys.argv[1], flush=True)
while True:
    c = _socket.socket(fileno=s._accept()[0])
    c.recv(4096)
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
    c.close()
)";
  json item = {{"id", "fixed"}, {"name", "Fixed"}, {"kind", "local"},
               {"command", python + " -I -S " + script.string() + " " + std::to_string(port)}};
  ASSERT_TRUE(rig.call("save_item", json{{"item", item}}.dump()).ok);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto settled = [](const json& s) { return (s["running"] == true && s["healthy"] == true) || s["error"] != ""; };
  auto started = rig.call("start_item", R"({"id":"fixed"})");
  ASSERT_TRUE(started.ok) << started.json;
  json s = state_when(rig, "fixed", settled, 400);
  ASSERT_TRUE(s["healthy"] == true && s["url"] == url) << s.dump();
  for (int i = 1; i <= 5; ++i) {
    auto a = rig.call("restart_item", R"({"id":"fixed"})");
    ASSERT_TRUE(a.ok) << "restart " << i << ": " << a.json;
    s = state_when(rig, "fixed", settled, 400);
    EXPECT_EQ(s["error"], "") << "restart " << i;
    ASSERT_TRUE(s["running"] == true && s["healthy"] == true && s["url"] == url)
        << "restart " << i << ": " << s.dump() << "\n" << rig.call("get_item_log", R"({"id":"fixed"})").json;
  }
}

// Whether some process of the group is left, zombies included.
bool group_exists(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

// stop_item answers once no process of the child's group is left: the shell
// and both of its background sleepers. The test stands in for the session's
// reaper so the killed members are reaped (init in a container may not).
TEST(ProgramRuns, StopAnswersOnceTheWholeGroupIsGone) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    ProgramRig rig;
    ASSERT_TRUE(rig.call("save_item", R"({"item":{"id":"g","name":"Group","kind":"local",
        "command":"sleep 60 & sleep 60 & echo group $$; wait"}})").ok);
    ASSERT_TRUE(rig.call("start_item", R"({"id":"g"})").ok);
    std::string line = log_line_with(rig, "g", "group ");
    ASSERT_FALSE(line.empty());
    pid_t group = std::stoi(line.substr(6));
    ASSERT_TRUE(group_exists(group));
    auto a = rig.call("stop_item", R"({"id":"g"})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_FALSE(group_exists(group)) << "group " << group << " still has a process";
    EXPECT_EQ(states(rig)["g"]["running"], false);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tavix::testing
