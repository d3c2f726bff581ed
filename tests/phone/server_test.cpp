// The phone server's listener in a whole program: the ports it tries, the
// fall-back to the system's pick, phone.json after a start, the switch, the
// reset (and its refusal when phone.json cannot be written), overlapping
// starts, and the token copied to the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipcapture/service.h"
#include "phone/module/module.h"
#include "phone/rig.h"
#include "platform/fake_clipboard.h"
#include "prefs/prefs_file.h"
#include "text/trim.h"

namespace tavix::testing {
namespace {

using phone::port_candidates;
using Ports = std::vector<std::uint16_t>;

// Covers the listener's life at three levels: the pure functions that list and parse ports, the
// program's own server driven by page commands, and separate PhoneServer objects with a replaced
// listen function or hooks. They meet in two stored records: the preferences say whether phone
// access is on and which port is wanted, and phone.json keeps the token and the last bound port.
// Tests therefore store preferences first, without apply steps, and call start() after that. A
// port of 0 means that nothing is listening.
TEST(PhonePorts, TheListsTriedForTheWantedAndTheRememberedPort) {
  EXPECT_EQ(port_candidates(0, 38893), (Ports{38893, 38890, 38891, 38892, 38894, 38895, 38896, 38897, 38898, 38899}));
  // A wanted port inside the automatic range counts as no wish at all: 38890 gives the same list
  // as 0, with the remembered 38893 in front.
  EXPECT_EQ(port_candidates(38890, 38893), port_candidates(0, 38893));
  // A remembered port outside the range goes last, after the ten automatic ones, and not first as
  // one inside the range does.
  EXPECT_EQ(port_candidates(0, 51234),
            (Ports{38890, 38891, 38892, 38893, 38894, 38895, 38896, 38897, 38898, 38899, 51234}));
  // A wanted port outside the range switches the automatic ports off. Only the remembered port may
  // follow it, and it is left out when it is the same port or 0.
  EXPECT_EQ(port_candidates(5000, 38890), (Ports{5000, 38890}));
  EXPECT_EQ(port_candidates(5000, 5000), (Ports{5000}));
  EXPECT_EQ(port_candidates(5000, 0), (Ports{5000}));
}

TEST(PhonePorts, ThePortAPageSendsAsText) {
  struct Case {
    const char* text;
    // Blank text means 0, and 0 is accepted although the refusal text names 0-1023. One plus sign
    // is allowed, and leading zeros carry no weight: a long run of them before 65535 still passes,
    // while 065536 is out of range.
    int want;  // -1: the range text, -2: the privileged-port text
  } cases[] = {{" 38891 ", 38891}, {"+38891", 38891}, {"", 0}, {"  ", 0}, {"0", 0},     {"65535", 65535},
               {"80", -2},         {"1023", -2},      {"1024", 1024}, {"65536", -1}, {"-1", -1}, {"+", -1},
               {"abc", -1},        {"++1", -1},       {"1 2", -1},
               {"038891", 38891},  {"+000038891", 38891}, {"0000000000000000000065535", 65535},
               {"065536", -1},     {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    auto r = phone::parse_phone_port(c.text);
    // want is both the expected value and the choice of branch: 0 and above is a parsed port, -1
    // and -2 pick which of the two messages must appear.
    if (c.want >= 0) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.want) << c.text;
    } else if (c.want == -1) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), "端口得是 0-65535 之间的数字：" + std::string(text::trim(c.text))) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), std::string(text::trim(c.text)) + " 是特权端口（0-1023），普通权限绑不上");
    }
  }
  // The privileged-port text names the number, not the digits as typed.
  EXPECT_EQ(phone::parse_phone_port("0080").error(), "80 是特权端口（0-1023），普通权限绑不上");
}

struct PhoneServerTest : ::testing::Test {
  PhoneRig p;
};

TEST_F(PhoneServerTest, AStartMakesTheTokenAndRemembersTheBoundPort) {
  std::uint16_t want = free_port();
  p.enable(want);
  EXPECT_EQ(p.port(), want);
  Pairing rec = p.pairing();
  EXPECT_EQ(rec.token.size(), 64u);
  EXPECT_EQ(rec.port, want);
  // A plain start leaves pairedAt at 0; the reset test further down is where a time gets stored.
  EXPECT_EQ(rec.pairedAt, 0u);
  EXPECT_TRUE(p.log.has("[phone] 手机通道监听 0.0.0.0:" + std::to_string(want)));
  EXPECT_EQ(p.send("GET", "/phone/hello").status, 200);

  // A second start changes nothing, not even with another port wanted.
  p.prefs([](AppPrefs& a) { a.phonePort = 0; });
  // The wanted port has just been changed to 0, so a start that read the preferences again and
  // rebound could move. Port and record must both stay as they were.
  p.server().start(p.app());
  EXPECT_EQ(p.port(), want);
  EXPECT_EQ(p.pairing(), rec);
}

TEST_F(PhoneServerTest, ABadPairingFileIsReplacedByTheNextStart) {
  // The record has a byte order mark in front and a token of three characters where a start makes
  // 64. It is written before enable(), so the start finds it.
  spit(p.pairing_file(), "\xEF\xBB\xBF{\"token\":\"abc\",\"port\":0,\"pairedAt\":0}");
  p.enable();
  EXPECT_EQ(p.token().size(), 64u);
  EXPECT_EQ(p.send("GET", "/phone/hello").status, 200);
}

TEST_F(PhoneServerTest, TurningPhoneAccessOffClosesThePortAndKeepsTheRecord) {
  p.enable();
  // Kept aside because the server reports 0 once it has stopped, and the closed port still has to
  // be tried.
  std::uint16_t port = p.port();
  Pairing rec = p.pairing();
  auto a = p.rig.call("set_phone_enabled", R"({"on":false})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(p.port(), 0);
  EXPECT_EQ(socket_exchange(port, "GET /phone/hello HTTP/1.1\r\n\r\n", std::chrono::seconds(5)), "");
  EXPECT_EQ(p.pairing(), rec);
  EXPECT_FALSE(prefs::load_prefs(p.config()).phoneEnabled);
}

TEST_F(PhoneServerTest, AResetWithPhoneAccessOffRenewsTheTokenAndStartsNothing) {
  p.prefs([](AppPrefs& a) { a.phoneEnabled = false; });
  // Seeds a value in every field that differs from what a reset leaves, so the checks below can
  // tell a renewed record from an untouched one.
  ASSERT_TRUE(phone::phone_write_pairing(p.local(), Pairing{std::string(64, 'a'), 38893, 5}).ok());
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(p.server().reset_pairing(p.app()).ok());
  Pairing rec = p.pairing();
  EXPECT_EQ(rec.token.size(), 64u);
  EXPECT_NE(rec.token, std::string(64, 'a'));
  EXPECT_EQ(rec.port, 0);
  // Both bounds are cut to whole seconds like the stored time. With before at 10.9 s and a reset
  // at 10.95 s, all three read 10, and the inclusive comparisons hold.
  auto secs = [](auto tp) { return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count(); };
  EXPECT_GE(static_cast<std::int64_t>(rec.pairedAt), secs(before));
  EXPECT_LE(static_cast<std::int64_t>(rec.pairedAt), secs(std::chrono::system_clock::now()));
  EXPECT_EQ(p.port(), 0);
}

TEST_F(PhoneServerTest, AResetWithPhoneAccessOnServesTheNewTokenOnly) {
  p.enable();
  std::string old = p.token();
  ASSERT_TRUE(p.server().reset_pairing(p.app()).ok());
  // The reset restarts the listener, so the port is asked for again; send() likewise reads port
  // and token afresh on each call.
  ASSERT_NE(p.port(), 0);
  EXPECT_NE(p.token(), old);
  EXPECT_EQ(p.pairing().port, p.port()) << "the restarted listener stores the port it bound";
  EXPECT_EQ(p.send("GET", "/phone/hello").status, 200);
  EXPECT_EQ(p.send("GET", "/phone/hello?token=" + old, false).status, 401);
}

TEST_F(PhoneServerTest, AResetWhosePairingFileCannotBeWrittenChangesNothing) {
  p.enable();
  std::string old = p.token();
  std::uint16_t port = p.port();
  // A folder where phone.json goes: the write fails (also for root).
  std::filesystem::remove(p.pairing_file());
  std::filesystem::create_directories(p.pairing_file());
  auto st = p.server().reset_pairing(p.app());
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(p.port(), port);
  // The old token travels in the query because send() would take its bearer token from phone.json,
  // which is now a folder. The server has to accept it without that file.
  EXPECT_EQ(p.send("GET", "/phone/hello?token=" + old, false).status, 200) << "the old token is still accepted";
}

// Every bind of the list refused: the system's pick, remembered.
TEST_F(PhoneServerTest, WithEveryCandidateRefusedTheSystemPicksThePort) {
  std::vector<std::uint16_t> tried;
  phone::PhoneServerOptions o;
  // Refuses every numbered port and lets only 0 reach the real listener, noting each attempt in
  // order. The options and the handler are passed on as copies, since a pick inside the automatic
  // range makes the loop below start again with them.
  o.listen = [&tried](http::ServerOptions so, http::Handler h) -> Result<std::unique_ptr<http::HttpServer>> {
    tried.push_back(so.port);
    if (so.port != 0) return err("Address already in use");
    // The system's pick can land among the automatic ports, which are then
    // tried first; this case is about a pick outside them, so draw again.
    auto s = http::HttpServer::start(so, h);
    while (s.ok() && (*s)->port() >= phone::kFirstAutoPort && (*s)->port() <= phone::kLastAutoPort)
      s = http::HttpServer::start(so, h);
    return s;
  };
  // A second server beside the program's own, which this test never enables. It works on the same
  // preferences and the same phone.json.
  phone::PhoneServer server(std::move(o));
  p.prefs([](AppPrefs& a) {
    a.phoneEnabled = true;
    a.phonePort = 0;
  });
  server.start(p.app());
  ASSERT_NE(server.port(), 0);
  // No port is remembered yet, so the list is the ten automatic ports, then 0 as the last resort.
  EXPECT_EQ(tried, (Ports{38890, 38891, 38892, 38893, 38894, 38895, 38896, 38897, 38898, 38899, 0}));
  EXPECT_TRUE(p.log.has("[phone] 端口 38890 用不了（Address already in use），试下一个"));
  EXPECT_EQ(p.pairing().port, server.port());
  server.stop();
  // The next start tries the remembered pick after the automatic ports.
  tried.clear();
  // Read before the second start, which binds through 0 again and may store a different pick.
  std::uint16_t picked = p.pairing().port;
  server.start(p.app());
  // Ten automatic ports, the remembered one at index 10 and the 0 at index 11 make twelve.
  ASSERT_EQ(tried.size(), 12u);
  EXPECT_EQ(tried[10], picked);
  EXPECT_EQ(tried[11], 0);
}

// A port another program listens on, as the system refuses it: the line
// carries the system's own text.
TEST_F(PhoneServerTest, ATakenPortIsLoggedWithTheSystemsText) {
  // Binds the same wildcard address that the phone server uses, so the two collide. The port it
  // got is asked for afterwards.
  http::ServerOptions held;
  held.bind_address = "0.0.0.0";
  auto holder = http::HttpServer::start(held, [](http::HttpRequest&, http::Connection&) -> std::optional<http::HttpResponse> {
    return std::nullopt;
  });
  ASSERT_TRUE(holder.ok()) << holder.error();
  const std::uint16_t taken = (*holder)->port();
  phone::PhoneServer server{phone::PhoneServerOptions{}};
  p.prefs([taken](AppPrefs& a) {
    a.phoneEnabled = true;
    a.phonePort = taken;
  });
  server.start(p.app());
  EXPECT_NE(server.port(), 0);
  EXPECT_NE(server.port(), taken);
  EXPECT_TRUE(p.log.has("[phone] 端口 " + std::to_string(taken) + " 用不了（Address already in use），试下一个"));
  server.stop();
}

TEST_F(PhoneServerTest, NoPortAtAllLeavesPhoneAccessOnWithoutAListener) {
  phone::PhoneServerOptions o;
  // Fails for 0 as well, so even the system's pick is refused and start() runs out of choices.
  o.listen = [](http::ServerOptions, http::Handler) -> Result<std::unique_ptr<http::HttpServer>> {
    return err("refused");
  };
  phone::PhoneServer server(std::move(o));
  p.prefs([](AppPrefs& a) { a.phoneEnabled = true; });
  server.start(p.app());
  EXPECT_EQ(server.port(), 0);
  EXPECT_TRUE(p.log.has("[phone] 无法监听局域网端口"));
  EXPECT_EQ(p.token().size(), 64u) << "the token is made before the binds";
}

TEST_F(PhoneServerTest, OverlappingStartsLeaveOneListener) {
  // Counts the listeners that really opened. A start that missed an earlier one would find the
  // wanted port taken, move on to the next candidate and raise this to 2, so checking the port
  // alone would not be enough.
  std::atomic<int> listening{0};
  phone::PhoneServerOptions o;
  std::uint16_t port = free_port();
  o.listen = [&listening](http::ServerOptions so, http::Handler h) -> Result<std::unique_ptr<http::HttpServer>> {
    auto s = http::HttpServer::start(std::move(so), std::move(h));
    if (s.ok()) listening.fetch_add(1);
    return s;
  };
  phone::PhoneServer server(std::move(o));
  p.prefs([port](AppPrefs& a) {
    a.phoneEnabled = true;
    a.phonePort = port;
  });
  std::vector<std::thread> starts;
  for (int i = 0; i < 8; ++i) starts.emplace_back([&] { server.start(p.app()); });
  for (auto& t : starts) t.join();
  EXPECT_EQ(listening.load(), 1);
  EXPECT_EQ(server.port(), port);
}

TEST_F(PhoneServerTest, TheHooksHearEachListenerStartAndStop) {
  std::vector<std::string> heard;
  phone::PhoneServer server;
  // Records the token's length instead of its value, which is random; 64 shows that the hook
  // receives the finished token.
  server.hooks().listener_started = [&heard](const kernel::AppHandle&, std::uint16_t port, const std::string& token) {
    heard.push_back("start " + std::to_string(port) + " " + std::to_string(token.size()));
  };
  server.hooks().listener_stopped = [&heard] { heard.push_back("stop"); };
  int shut = 0;
  server.hooks().shut_clients = [&shut] { ++shut; };
  std::uint16_t port = free_port();
  p.prefs([port](AppPrefs& a) {
    a.phoneEnabled = true;
    a.phonePort = port;
  });
  server.start(p.app());
  server.start(p.app());
  server.stop();
  server.stop();
  // Two starts and two stops give one "start" and one "stop": the repeated calls do not announce
  // anything. Shutting the clients does not depend on a listener, so the second stop counts there
  // too.
  EXPECT_EQ(heard, (std::vector<std::string>{"start " + std::to_string(port) + " 64", "stop"}));
  EXPECT_EQ(shut, 2) << "every stop shuts the connected phones";
}

TEST(PhoneToken, CopyPhoneTokenPutsTheTokenOnTheClipboardAsTheProgramsOwnWrite) {
  PhoneLog log;
  TempDir dir;
  platform::FakeShell shell;
  platform::Desktop d = shell_only_desktop(shell);
  auto cb = std::make_unique<platform::FakeClipboard>();
  // The desktop takes ownership of the clipboard in the next step. This plain pointer is kept to
  // look at the last write and is good only while the program lives.
  platform::FakeClipboard* fake = cb.get();
  d.clipboard = std::move(cb);
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  app::Program program(std::move(d), paths_in(dir), std::move(opts));

  // Nothing has stored a pairing yet, and the command must report that instead of making a token
  // or copying an empty text.
  auto none = call(program, "copy_phone_token");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, R"("还没有配对令牌")");

  ASSERT_TRUE(phone::phone_write_pairing(dir.path() / "local", Pairing{"abc123", 0, 0}).ok());
  auto a = call(program, "copy_phone_token");
  ASSERT_TRUE(a.ok) << a.json;
  auto w = fake->last_write();
  ASSERT_TRUE(w.has_value());
  bool has_text = false;
  // A clipboard write offers the same content under several target names. Only the plain text
  // target is compared, and has_text stays false if it is missing.
  for (const auto& [target, bytes] : w->targets)
    if (target == "UTF8_STRING") has_text = bytes == "abc123";
  EXPECT_TRUE(has_text);
  EXPECT_NE(program.clip_service().own_seq(), 0u) << "recorded as the program's own write";
}

}  // namespace
}  // namespace tavix::testing
