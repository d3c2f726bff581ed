// The agent API's server in a whole program: agent.json, the token, the
// switch, and the one lock over starts and stops. Requests go over sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "agent/discovery.h"
#include "core/clock.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "agent/rig.h"
#include "support/quiet_log.h"

namespace tavix::testing {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty text, not an error; published() relies on that.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a client learns from agent.json. Port 0 and an empty token mean that the file is absent or
// not a JSON object, so tests check the port before they use the rest.
struct Published {
  uint16_t port = 0;
  std::string token;
  std::string text;
};

// Runs the program's own agent server in a temporary folder. Tests start it through the program's
// table of starts, read agent.json as a client would, and talk to the published port over a real
// socket.
class AgentServerTest : public ::testing::Test {
 protected:
  ProgramRig rig;
  std::filesystem::path file() const { return rig.dir.path() / "local" / "agent.json"; }
  void start() { ASSERT_TRUE((*rig.program->starts().find("agent_server_start"))(rig.program->handle()).ok()); }
  Published published() {
    Published p;
    p.text = read_file(file());
    // With exceptions switched off, a missing or broken file parses to a discarded value, which is
    // no object, and the defaults stay.
    auto v = json::parse(p.text, nullptr, false);
    if (v.is_object()) {
      p.port = v["port"];
      p.token = v["token"];
    }
    return p;
  }
  std::string get_state(uint16_t port, const std::string& auth) {
    return http_exchange(port, http_request("GET", "/state", auth.empty() ? "" : "Authorization: " + auth + "\r\n"));
  }
  void set_enabled(bool on) {
    // Goes through the program's command instead of editing the prefs file, so the running server
    // follows the switch as well.
    auto a = rig.call("set_agent_enabled", on ? R"({"on":true})" : R"({"on":false})");
    ASSERT_TRUE(a.ok) << a.json;
  }
};

TEST_F(AgentServerTest, PublishesOneCompactLineReadableByItsOwnerOnly) {
  uint64_t before = system_seconds();
  start();
  uint64_t after = system_seconds();
  ASSERT_NE(rig.program->agent().port(), 0);
  Published p = published();
  std::smatch m;
  // regex_match has to cover the whole text, so an extra key, a space or a line feed at the end
  // fails. The groups are pid, port, startedAt, token, the port inside url, and version.
  ASSERT_TRUE(std::regex_match(p.text, m,
                               std::regex(R"re(\{"pid":(\d+),"port":(\d+),"startedAt":(\d+),"token":"([0-9a-f]{64})",)re"
                                          R"re("url":"http://127\.0\.0\.1:(\d+)","version":"([^"]+)"\})re")))
      << p.text;
  EXPECT_EQ(std::stoll(m[1]), static_cast<long long>(::getpid()));
  EXPECT_EQ(std::stoi(m[2]), rig.program->agent().port());
  EXPECT_EQ(m[5], m[2]);
  uint64_t started = std::stoull(m[3]);
  EXPECT_GE(started, before);  // seconds, not milliseconds
  EXPECT_LE(started, after);
  EXPECT_EQ(m[6], TAVIX_TEST_PROJECT_VERSION);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The published token opens the API, in each of its accepted forms.
  EXPECT_EQ(status_of(get_state(p.port, "Bearer " + p.token)), 200);
  EXPECT_EQ(status_of(get_state(p.port, "bearer " + p.token)), 200);
  EXPECT_EQ(status_of(http_exchange(p.port, http_request("GET", "/state?token=" + p.token))), 200);
  // A well-formed but wrong token, the scheme without a token, and no header at all are refused
  // with one and the same body.
  for (std::string wrong : {"Bearer " + std::string(64, '0'), std::string("Bearer"), std::string()}) {
    std::string a = get_state(p.port, wrong);
    EXPECT_EQ(status_of(a), 401) << wrong;
    EXPECT_EQ(body_of(a), json({{"error", agent::kTokenRefused}}).dump()) << wrong;
  }
  EXPECT_EQ(body_of(http_exchange(p.port, http_request("OPTIONS", "/anything"))), R"({"ok":true})");
}

TEST_F(AgentServerTest, AnUnrelatedSaveKeepsPortTokenAndFile) {
  start();
  Published first = published();
  ASSERT_NE(first.port, 0);
  AppPrefs p = prefs::load_prefs(rig.config());
  p.theme = "dark";
  ASSERT_TRUE(prefs::save_prefs(rig.program->handle(), p).ok());
  start();  // a second start while it runs changes nothing either
  // Comparing the whole text covers the token and startedAt too, so a quick restart on the same
  // port would not go unnoticed.
  EXPECT_EQ(published().text, first.text);
  EXPECT_EQ(rig.program->agent().port(), first.port);
  EXPECT_EQ(status_of(get_state(first.port, "Bearer " + first.token)), 200);
}

TEST_F(AgentServerTest, SwitchingOffDeletesTheFileAndOnAgainMakesANewToken) {
  start();
  Published first = published();
  set_enabled(false);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(rig.program->agent().port(), 0);
  // Waited for, not checked once, because the socket may close a moment after the switch has
  // returned. The file and port() are expected to be settled at once.
  EXPECT_TRUE(wait_until([&] { return port_refuses(first.port); }));
  EXPECT_FALSE(prefs::load_prefs(rig.config()).agentEnabled);

  set_enabled(true);
  Published second = published();
  ASSERT_NE(second.port, 0);
  EXPECT_NE(second.token, first.token);
  // The old token stays refused after the switch is back on, even if the system hands out the same
  // port again.
  EXPECT_EQ(status_of(get_state(second.port, "Bearer " + first.token)), 401);
  EXPECT_EQ(status_of(get_state(second.port, "Bearer " + second.token)), 200);

  // The exit step deletes it too.
  rig.program->exit_slots().run("agent_server_stop", real_clock());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(wait_until([&] { return port_refuses(second.port); }));
}

TEST_F(AgentServerTest, StartingWithTheApiOffDeletesALeftOverFile) {
  // Changes only the stored prefs, before the server is started, so it is the start itself that
  // finds the API switched off.
  ASSERT_TRUE(prefs::update_prefs(rig.config(), [](AppPrefs& p) { p.agentEnabled = false; }).ok());
  std::filesystem::create_directories(file().parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before start() looks at it.
  std::ofstream(file()) << R"({"pid":1,"port":1,"startedAt":1,"token":"x","url":"http://127.0.0.1:1","version":"0"})";
  start();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(rig.program->agent().port(), 0);
}

TEST_F(AgentServerTest, AFailedBindLeavesAnEarlierFile) {
  agent::AgentServerOptions o;
  o.discovery = file();
  // Stands in for the real bind and always fails, so the test needs no occupied port.
  o.listen = [](http::ServerOptions, http::Handler) -> Result<std::unique_ptr<http::HttpServer>> {
    return Error{"Address already in use"};
  };
  agent::AgentServer server(rig.program->agent().services(), o);
  std::filesystem::create_directories(file().parent_path());
  const std::string old = R"({"pid":1,"port":1,"startedAt":1,"token":"x","url":"http://127.0.0.1:1","version":"0"})";
  std::ofstream(file()) << old;
  LogLines log;
  server.start(rig.program->handle());
  EXPECT_EQ(server.port(), 0);
  // Byte for byte the old text: a start that cannot listen neither writes nor deletes the file.
  EXPECT_EQ(read_file(file()), old);
  EXPECT_TRUE(log.has("[agent] 无法监听本机端口：Address already in use"));
}

// Starts and stops from many threads at once: whatever order they take,
// only the server that is running at the end still accepts.
TEST_F(AgentServerTest, OverlappingStartsAndStopsLeaveAtMostOneListener) {
  std::mutex mu;
  std::vector<uint16_t> bound;
  agent::AgentServerOptions o;
  o.discovery = file();
  // Uses the real server and only notes each port that was bound. The lock is needed because
  // starts come from many threads.
  o.listen = [&](http::ServerOptions opt, http::Handler h) -> Result<std::unique_ptr<http::HttpServer>> {
    auto s = http::HttpServer::start(std::move(opt), std::move(h));
    if (s.ok()) {
      std::lock_guard g(mu);
      bound.push_back((*s)->port());
    }
    return s;
  };
  agent::AgentServer server(rig.program->agent().services(), o);
  QuietLog quiet;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // 20 threads with 3 rounds each, held back by go so that they overlap. Even threads stop after
  // round 1 only, odd ones after rounds 0 and 2: 60 calls to start mixed with 30 to stop.
  for (int t = 0; t < 20; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) {
        server.start(rig.program->handle());
        if ((t + i) % 2) server.stop();
      }
    });
  go.store(true);
  for (auto& th : threads) th.join();
  // Whatever the race ended with, a server runs after this call; if one already does, it changes
  // nothing.
  server.start(rig.program->handle());
  uint16_t live = server.port();
  ASSERT_NE(live, 0);
  EXPECT_EQ(published().port, live);
  // The system may give a released port out again, so the list can hold one twice, and the live
  // port may have served an earlier listener too.
  std::set<uint16_t> ports(bound.begin(), bound.end());
  ASSERT_TRUE(ports.count(live));
  for (uint16_t p : ports)
    if (p != live) {
      EXPECT_TRUE(wait_until([&] { return port_refuses(p); })) << p;
    }
  // Shows that port_refuses can tell the difference, so the waits above did not pass for nothing.
  EXPECT_FALSE(port_refuses(live));
}

// The request that switches the API off is still answered on its own
// connection; then the file is gone and the port refuses.
TEST_F(AgentServerTest, PutPrefsThatSwitchesItOffIsStillAnswered) {
  start();
  Published p = published();
  // The handler stops the very server that carries this request, so the stop must not cut the
  // connection before the answer is written.
  std::string a = http_exchange(p.port, http_request("PUT", "/prefs", "Authorization: Bearer " + p.token + "\r\n",
                                                R"({"agentEnabled":false})"));
  EXPECT_EQ(status_of(a), 200) << a;
  EXPECT_EQ(body_of(a), R"({"ok":true})");
  // Checked without waiting: the file must be gone by the time the client has its answer. Only the
  // closing of the port may lag behind.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(rig.program->agent().port(), 0);
  EXPECT_TRUE(wait_until([&] { return port_refuses(p.port); }));
}

}  // namespace
}  // namespace tavix::testing
