// The live channel on the program's real phone listener (two loop threads):
// phones upgrade through the router with the pairing token, sessions run on
// handler threads while the loops keep answering, the clients route reads
// the table, a wrong version is refused, and turning phone access off shuts
// every connected phone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "http/server.h"
#include "phone/clients.h"
#include "phone/rig.h"
#include "phone/ws_client.h"
#include "phone/ws_handshake.h"

namespace tavix::phone {
namespace {

using namespace std::chrono_literals;
using tavix::testing::PhoneRig;

// A phone over TCP to the rig's listener that has sent its upgrade request.
class TcpPhone {
 public:
  TcpPhone(uint16_t port, const std::string& token, const std::string& extra_query = "",
           const std::string& version = "13") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    end_ = std::make_unique<testing::PhoneEnd>(fd_);
    end_->send("GET /phone/ws?token=" + token + extra_query +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " + version + "\r\n\r\n");
  }
  ~TcpPhone() { ::close(fd_); }
  bool connected() const { return connected_; }
  testing::PhoneEnd& end() { return *end_; }
  void leave() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::unique_ptr<testing::PhoneEnd> end_;
};

// Sessions record whether the layer ran them on one of its loop threads,
// then go on through the program's own hand-over.
void watch_sessions(PhoneRig& r, std::atomic<int>& on_loop, std::atomic<int>& taken) {
  auto program_hook = r.server().hooks().ws_upgrade;
  ASSERT_TRUE(program_hook);
  r.server().hooks().ws_upgrade = [program_hook, &on_loop, &taken](const kernel::AppHandle& app,
                                                                   http::HttpRequest& req, http::Connection& conn,
                                                                   const ListenerStopped& stopped) {
    if (http::on_loop_thread()) ++on_loop;
    ++taken;
    return program_hook(app, req, conn, stopped);
  };
}

TEST(PhoneLive, EightSessionsLeaveTheLoopsFreeForOrdinaryRequests) {
  PhoneRig r;
  std::atomic<int> on_loop{0}, taken{0};
  watch_sessions(r, on_loop, taken);
  r.enable();
  std::vector<std::unique_ptr<TcpPhone>> phones;
  for (int i = 0; i < 8; ++i) {
    phones.push_back(std::make_unique<TcpPhone>(r.port(), r.token()));
    ASSERT_TRUE(phones.back()->connected());
    ASSERT_TRUE(phones.back()->end().head());
    ASSERT_TRUE(phones.back()->end().frame());  // the welcome
    ASSERT_TRUE(phones.back()->end().send_text(R"({"model":"phone )" + std::to_string(i) + R"(","os":"Android"})"));
    ASSERT_TRUE(tavix::testing::wait_for([&] { return r.rig.program->phone_clients().count() == phones.size(); }));
  }
  EXPECT_EQ(taken.load(), 8);
  EXPECT_EQ(on_loop.load(), 0);
  for (int i = 0; i < 20; ++i) {
    for (const char* path : {"/phone/hello", "/phone/sites"}) {
      auto asked = std::chrono::steady_clock::now();
      auto a = r.get(path);
      EXPECT_EQ(a.status, 200) << path << " #" << i;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << path << " #" << i;
    }
  }
  // The clients route reads the table in its value form.
  auto answer = r.get_json("/phone/ws/clients");
  EXPECT_EQ(answer["count"], 8);
  auto rows = answer["clients"];
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0]["model"], "phone 0");
  EXPECT_EQ(rows[0]["ip"], "127.0.0.1");
  EXPECT_EQ(rows[0].begin().key(), "app");

  // Phone access off: every phone is shut, every row goes.
  auto off = r.rig.call("set_phone_enabled", R"({"on":false})");
  ASSERT_TRUE(off.ok) << off.json;
  for (auto& p : phones) EXPECT_TRUE(p->end().ended());
  EXPECT_TRUE(tavix::testing::wait_for([&] { return r.rig.program->phone_clients().count() == 0; }));
}

TEST(PhoneLive, AWrongVersionGets426AndAWrongTokenNeverReachesTheSession) {
  PhoneRig r;
  r.enable();
  TcpPhone old(r.port(), r.token(), "", "8");
  auto head = old.end().head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->substr(0, 12), "HTTP/1.1 426");
  EXPECT_NE(head->find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
  TcpPhone stranger(r.port(), "not-the-token");
  auto refused = stranger.end().head();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->substr(0, 12), "HTTP/1.1 401");
}

TEST(PhoneLive, AnEnglishConnectionsRefusalOfANinthPhoneIsLoggedInEnglish) {
  PhoneRig r;
  r.enable();
  std::vector<std::unique_ptr<TcpPhone>> phones;
  for (int i = 0; i < 9; ++i) {
    phones.push_back(std::make_unique<TcpPhone>(r.port(), r.token(), "&lang=en"));
    ASSERT_TRUE(phones.back()->end().head());
    ASSERT_TRUE(phones.back()->end().frame());
    ASSERT_TRUE(phones.back()->end().send_text(R"({"model":"m"})"));
    if (i < 8) {
      ASSERT_TRUE(tavix::testing::wait_for([&] { return r.rig.program->phone_clients().count() == phones.size(); }));
    }
  }
  std::optional<uint16_t> code;
  while (auto f = phones.back()->end().frame()) {
    if (f->op() == 0x8) {
      code = f->close_code();
      break;
    }
  }
  EXPECT_EQ(code, 1013);
  EXPECT_TRUE(r.log.has("[phone] The maximum number of connected phones has been reached (8)"));
  for (auto& p : phones) p->leave();
}

// A phone whose connection was taken before phone access went off, or
// before its token was reset, and that says hello only afterwards: the stop
// found no row of it to shut, so its hello is what must be refused.
TEST(PhoneLive, AHelloAfterTheStopOrAResetIsRefused) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "off");
    PhoneRig r;
    r.enable();
    TcpPhone late(r.port(), r.token());
    ASSERT_TRUE(late.end().head());
    ASSERT_TRUE(late.end().frame());  // the welcome: upgraded, no hello yet
    const std::string old_token = r.token();
    auto done = reset ? r.rig.call("reset_phone_pairing") : r.rig.call("set_phone_enabled", R"({"on":false})");
    ASSERT_TRUE(done.ok) << done.json;
    if (reset) {
      ASSERT_NE(r.token(), old_token);
    }
    ASSERT_TRUE(late.end().send_text(R"({"model":"late","os":"Android","id":"0b9f3c1e-0000-4000-8000-000000000001"})"));
    std::optional<uint16_t> code;
    while (auto f = late.end().frame()) {
      if (f->op() == 0x8) {
        code = f->close_code();
        break;
      }
    }
    EXPECT_EQ(code, 1001);
    EXPECT_TRUE(late.end().ended());
    EXPECT_EQ(r.rig.program->phone_clients().count(), 0u);
    if (reset) {
      // A phone with the new token still gets in.
      TcpPhone fresh(r.port(), r.token());
      ASSERT_TRUE(fresh.end().head());
      ASSERT_TRUE(fresh.end().frame());
      ASSERT_TRUE(fresh.end().send_text(R"({"model":"fresh","os":"Android"})"));
      EXPECT_TRUE(tavix::testing::wait_for([&] { return r.rig.program->phone_clients().count() == 1; }));
      fresh.leave();
    }
  }
}

}  // namespace
}  // namespace tavix::phone
