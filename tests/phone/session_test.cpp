// Sessions on socket pairs: the phone's end is a plain blocking socket that
// the test drives; the server's end runs the real session on a thread of its
// own, with short read time-outs injected in place of 5 s and 60 s.
#include "phone/session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "phone/ws_client.h"
#include "phone/ws_frame.h"
#include "phone/ws_handshake.h"

namespace tavix::phone {
namespace {

using testing::client_frame;
using testing::close_payload;
using testing::PhoneEnd;
using testing::ServerFrame;
using namespace std::chrono_literals;

// Runs the real session loop on its own thread against one end of a socket pair, while the test
// plays the phone on the other end. Rig holds what sessions share: the table of connected phones,
// the options with a fixed clock and version, and the lists reported to the pages. A test usually
// greets, sends a hello, and then exchanges frames or stays silent to let a time-out pass. Phone's
// destructor ends its session and joins the thread, so a Rig has to be declared before the phones
// that use it.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kWelcome =
    R"({"maxClients":8,"service":"TavixDock phone API","t":"welcome","version":"9.8.7"})";

// The pages' side of the table: every list the sessions hand over.
struct Pages {
  std::mutex mu;
  std::vector<std::string> lists;
  void add(std::string s) {
    std::lock_guard lock(mu);
    lists.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a test can walk the lists while a session thread is
  // still adding to them.
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lists;
  }
};

// The sink captures this object and is global, so the destructor takes it down again. The tests
// declare it before the rig and the phones, which means that the session threads have ended by the
// time it goes.
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lines;
  }
};

struct Rig {
  Pages pages;
  // Declared after pages because the callback writes there: members are destroyed in reverse
  // order, so the lists outlive the table that reports to them.
  PhoneClients clients{PhoneClients::Deps{[this](std::string s) { pages.add(std::move(s)); }}};
  SessionOptions opt;
  // The first time-out applies until the hello, the second after it. Tests about silence pass in
  // milliseconds; the defaults are long enough not to get in the way of the others.
  Rig(std::chrono::milliseconds hello = 2s, std::chrono::milliseconds registered = 5s) {
    opt.hello_timeout = hello;
    opt.registered_timeout = registered;
    opt.write_timeout = 2s;
    opt.epoch_seconds = [] { return uint64_t{1700000000}; };
    opt.version = "9.8.7";
  }
};

// One phone connected to a session over a socket pair.
class Phone {
 public:
  // The early text stands for bytes that arrived together with the handshake request; the session
  // gets them apart from the socket. Only the server's end is made non-blocking, and the thread
  // alone closes it. ip and early are moved into the thread because the constructor's arguments
  // are gone before the session ends.
  Phone(Rig& rig, std::string ip = "192.168.1.20", std::string early = {}) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    server_fd_ = sv[0];
    end_ = std::make_unique<PhoneEnd>(sv[1]);
    ::fcntl(server_fd_, F_SETFL, ::fcntl(server_fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this, &rig, ip = std::move(ip), early = std::move(early)] {
      http::SocketStream stream(server_fd_, 2s);
      phone_ws_session(rig.clients, rig.opt, stream, ip, kKey, early);
      ::close(server_fd_);
      done_.store(true);
    });
  }
  // The order matters: shutting the phone's end makes a session waiting to read see the end of the
  // stream, which lets the join return. The descriptor is closed only after that.
  ~Phone() {
    ::shutdown(end_->fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(end_->fd());
  }
  PhoneEnd& end() { return *end_; }
  // The handshake answer and the welcome.
  void greet() {
    auto head = end_->head();
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, phone_ws_accept(kKey));
    auto w = end_->frame();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->payload, kWelcome);
  }
  bool hello(const std::string& json) { return end_->send_text(json); }
  // The next frame that is not a ping.
  std::optional<ServerFrame> next(std::chrono::milliseconds wait = 5s) {
    // The wait applies to each frame and not to the whole call, so pings along the way extend it.
    // The result is empty when no frame comes in time.
    for (;;) {
      auto f = end_->frame(wait);
      if (!f || f->op() != 0x9) return f;
    }
  }
  // Waits for the close frame; its code.
  std::optional<uint16_t> close_code(std::chrono::milliseconds wait = 5s) {
    // Drops whatever comes before the close frame, including pings and client counts, so it does
    // not show what else the session sent.
    for (;;) {
      auto f = end_->frame(wait);
      if (!f) return std::nullopt;
      if (f->op() == 0x8) return f->close_code();
    }
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }

 private:
  int server_fd_ = -1;
  std::unique_ptr<PhoneEnd> end_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

// Waits (a bounded while) until `done` holds; the pages hear of a change
// after the phones do.
template <typename F>
bool eventually(F done) {
  // The condition is tested before the clock, so one that already holds returns true at once. A
  // condition that never holds costs 5 s and returns false.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The keys are in alphabetical order, as the JSON library writes them, because the tests compare
// text and not parsed values.
std::string clients_frame(size_t n) { return R"({"count":)" + std::to_string(n) + R"(,"t":"clients"})"; }

TEST(PhoneSession, TheWelcomeBytesAndAHelloThatRegisters) {
  Rig rig;
  Phone p(rig);
  auto head = p.end().head();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  auto w = p.end().frame();
  ASSERT_TRUE(w);
  // 0x81 is a final text frame and 0x50 an unmasked length of 80, the size of kWelcome. The client
  // count further down has 0x19, 25 bytes. A different version text or a longer count would change
  // these length bytes.
  EXPECT_EQ(w->bytes, std::string("\x81\x50", 2) + kWelcome);

  ASSERT_TRUE(p.hello(R"({"t":"hello","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","model":"Pixel 8","os":"Android 15","app":"1.2"})"));
  auto c = p.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->bytes, std::string("\x81\x19", 2) + clients_frame(1));
  auto rows = rig.clients.snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].client_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  // The same row is written in two ways: this text has its own fixed field order starting with id,
  // while the JSON value below sorts its keys. The id is taken from the row because the table
  // hands it out.
  EXPECT_EQ(phone_clients_list_json(rows),
            R"([{"id":)" + std::to_string(rows[0].id) +
                R"(,"ip":"192.168.1.20","model":"Pixel 8","os":"Android 15","app":"1.2","since":1700000000,)"
                R"("clientId":"0f8fad5b-d9cb-469f-a165-70867728950e"}])");
  EXPECT_EQ(phone_clients_value(rows).dump(),
            R"([{"app":"1.2","clientId":"0f8fad5b-d9cb-469f-a165-70867728950e","id":)" + std::to_string(rows[0].id) +
                R"(,"ip":"192.168.1.20","model":"Pixel 8","os":"Android 15","since":1700000000}])");
  // The pages were told the same list.
  ASSERT_TRUE(eventually([&] { return !rig.pages.all().empty(); }));
  EXPECT_EQ(rig.pages.all(), std::vector<std::string>{phone_clients_list_json(rows)});

  // The phone leaves: the row goes and the pages get the empty list.
  ASSERT_TRUE(p.end().send(client_frame(0x8, "")));
  EXPECT_EQ(p.close_code(), 1000);
  // Waiting for the session thread to finish makes sure that its row has been removed and the
  // pages told before either is read.
  p.join();
  EXPECT_EQ(rig.clients.count(), 0u);
  EXPECT_EQ(rig.pages.all().back(), "[]");
}

// A row with a close code expects a refusal and ignores the remaining fields. Without one, they
// are what the table must hold, and an empty client_id means that the id was dropped while the
// phone was still accepted.
struct HelloRow {
  const char* name;
  std::string text;
  std::optional<uint16_t> close;  // nullopt: accepted
  std::string model = {}, os = {}, app = {};
  std::optional<std::string> client_id = {};
};

TEST(PhoneSession, TheHelloTable) {
  // Thirty pairs make 60 characters, and the cut to 48 must leave 24 pairs. The emoji tells the
  // ways of counting apart: it takes four bytes in UTF-8 and two units in UTF-16, so a limit
  // counted in either would keep fewer pairs.
  const std::string cjk60 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "手😀";
    return s;
  }();
  std::string cjk48;
  for (int i = 0; i < 24; ++i) cjk48 += "手😀";
  const std::vector<HelloRow> rows = {
      {"not json", "hello there", 1008},
      {"an array", R"(["model","os"])", 1008},
      {"model and os empty", R"({"model":"","os":"","app":"x"})", 1008},
      {"model and os not text", R"({"model":5,"os":null})", 1008},
      {"os only", R"({"os":"iOS 18"})", std::nullopt, "", "iOS 18", ""},
      {"upper-case uuid", R"({"id":"ABCDEF01-2345-6789-ABCD-EF0123456789","model":"m"})", std::nullopt, "m", "", "",
       "abcdef01-2345-6789-abcd-ef0123456789"},
      {"35 characters", R"({"id":"abcdef01-2345-6789-abcd-ef012345678","model":"m"})", std::nullopt, "m"},
      {"no hyphens", R"({"id":"abcdef0123456789abcdef0123456789abcd","model":"m"})", std::nullopt, "m"},
      {"a hyphen out of place", R"({"id":"abcdef0-12345-6789-abcd-ef0123456789","model":"m"})", std::nullopt, "m"},
      {"id not text", R"({"id":12,"model":"m"})", std::nullopt, "m"},
      {"60 CJK and emoji cut to 48", R"({"model":")" + cjk60 + R"(","os":"o"})", std::nullopt, cjk48, "o"},
  };
  for (const auto& row : rows) {
    // A fresh table for each row, so the counts start from zero and one hello cannot replace
    // another.
    Rig rig;
    Phone p(rig);
    p.greet();
    ASSERT_TRUE(p.hello(row.text)) << row.name;
    if (row.close) {
      EXPECT_EQ(p.close_code(), row.close) << row.name;
      p.join();
      // A refused hello must leave no trace: no row in the table, and no list sent to the pages.
      EXPECT_EQ(rig.clients.count(), 0u) << row.name;
      EXPECT_TRUE(rig.pages.all().empty()) << row.name;
      continue;
    }
    auto c = p.next();
    ASSERT_TRUE(c) << row.name;
    EXPECT_EQ(c->payload, clients_frame(1)) << row.name;
    auto rs = rig.clients.snapshot();
    ASSERT_EQ(rs.size(), 1u) << row.name;
    EXPECT_EQ(rs[0].model, row.model) << row.name;
    EXPECT_EQ(rs[0].os, row.os) << row.name;
    EXPECT_EQ(rs[0].app, row.app) << row.name;
    EXPECT_EQ(rs[0].client_id, row.client_id) << row.name;
  }
}

TEST(PhoneSession, LaterTextBinaryAndPongsChangeNothingAndPingsAreEchoed) {
  Rig rig;
  Phone p(rig);
  p.greet();
  ASSERT_TRUE(p.hello(R"({"model":"first"})"));
  ASSERT_TRUE(p.next());
  // All four frames go out in one write with the ping last. Frames are handled in order, so its
  // pong proves that the three before it were already dealt with, and the row can be checked
  // without waiting.
  ASSERT_TRUE(p.end().send(client_frame(0x1, R"({"model":"second","os":"x"})") + client_frame(0x2, "\x01\x02") +
                           client_frame(0xA, "late pong") + client_frame(0x9, "echo me")));
  auto pong = p.end().frame();
  ASSERT_TRUE(pong);
  // 0x8A is a final pong and 7 the length of "echo me", so the ping's payload comes back unchanged
  // and unmasked.
  EXPECT_EQ(pong->bytes, std::string("\x8A\x07", 2) + "echo me");
  auto rows = rig.clients.snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].model, "first");
  ASSERT_TRUE(eventually([&] { return !rig.pages.all().empty(); }));
  EXPECT_EQ(rig.pages.all().size(), 1u);
}

TEST(PhoneSession, CloseCodesAreEchoed) {
  struct Row {
    std::string payload;
    uint16_t code;
  };
  // The rows are a code with a reason, no payload at all, and a bare code. The empty one is
  // answered with 1000. The expected frame is built from the code alone, so the reason is not sent
  // back.
  for (const Row& row : {Row{close_payload(4000, "going"), 4000}, Row{"", 1000}, Row{close_payload(3000), 3000}}) {
    Rig rig;
    Phone p(rig);
    p.greet();
    ASSERT_TRUE(p.end().send(client_frame(0x8, row.payload)));
    auto f = p.end().frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes, ws_close_frame(row.code));
    // The session shuts the socket without waiting for an answer.
    EXPECT_TRUE(p.end().ended());
  }
}

TEST(PhoneSession, AProtocolErrorIsLoggedAndClosedWithItsCode) {
  LogCapture log;
  Rig rig;
  Phone p(rig);
  p.greet();
  // The last two arguments ask for a final frame without a mask. A client must mask its frames, so
  // this one breaks the protocol and closes with 1002.
  ASSERT_TRUE(p.end().send(client_frame(0x1, "unmasked", true, false)));
  EXPECT_EQ(p.close_code(), 1002);
  p.join();
  auto lines = log.all();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[phone] WebSocket 帧错误（关闭码 1002）：客户端帧未加掩码");
}

TEST(PhoneSession, ASilentPhoneGetsTwoPingsThenIsClosed) {
  // Each silent 150 ms moves the session one step on: a ping, a second ping, then the close, so
  // this takes about 450 ms.
  Rig rig(150ms, 5s);
  Phone p(rig);
  p.greet();
  auto a = p.end().frame();
  auto b = p.end().frame();
  auto c = p.end().frame();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->bytes, ws_ping());
  EXPECT_EQ(b->bytes, ws_ping());
  EXPECT_EQ(c->bytes, ws_close_frame(1000));
  EXPECT_TRUE(p.end().ended());
}

TEST(PhoneSession, AnsweringThePingsKeepsItConnectedWithoutARow) {
  Rig rig(150ms, 5s);
  Phone p(rig);
  p.greet();
  // Five rounds are more than the two unanswered pings that a silent phone is allowed, so each
  // pong must reset that count. No hello is sent, which is why the table stays empty.
  for (int i = 0; i < 5; ++i) {
    auto f = p.end().frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->op(), 0x9) << i;
    ASSERT_TRUE(p.end().send(client_frame(0xA, "")));
  }
  EXPECT_FALSE(p.done());
  EXPECT_EQ(rig.clients.count(), 0u);
}

TEST(PhoneSession, APartialFrameIsNotWaitedForPastOneTimeOut) {
  // The first piece stops after 5 bytes: two of header and three of the four mask bytes. The
  // second is a whole frame marked as not final, so its message is incomplete. Both must count as
  // something begun, which gets no ping when the time runs out.
  for (const std::string& partial :
       {client_frame(0x1, "half a frame").substr(0, 5), client_frame(0x1, "first fragment", false)}) {
    Rig rig(150ms, 5s);
    Phone p(rig);
    p.greet();
    ASSERT_TRUE(p.end().send(partial));
    auto f = p.end().frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes, ws_close_frame(1000));  // no ping first
  }
}

TEST(PhoneSession, AfterTheHelloTheLongerTimeOutApplies) {
  Rig rig(100ms, 600ms);
  Phone p(rig);
  p.greet();
  ASSERT_TRUE(p.hello(R"({"model":"m"})"));
  ASSERT_TRUE(p.next());
  // Taken after the client count has arrived, when the session may already be waiting. The
  // measured time can therefore fall a little short of 600 ms, and the check asks for 400 ms,
  // still well above the 100 ms of the first phase.
  auto start = std::chrono::steady_clock::now();
  auto ping = p.end().frame();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->op(), 0x9);
  // Not the 100 ms of the hello phase: at least most of the 600 ms passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST(PhoneSession, EarlyBytesAreReadBeforeTheSocket) {
  Rig rig;
  // The hello is given only as early bytes and is never written to the socket, so the row can come
  // from nowhere else.
  Phone p(rig, "10.0.0.2", client_frame(0x1, R"({"model":"early"})"));
  p.greet();
  auto c = p.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->payload, clients_frame(1));
  EXPECT_EQ(rig.clients.snapshot().at(0).model, "early");
}

TEST(PhoneSession, ANinthPhoneIsRefusedWith1013AndUsesUpAnId) {
  LogCapture log;
  Rig rig;
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 8; ++i) {
    phones.push_back(std::make_unique<Phone>(rig));
    phones.back()->greet();
    ASSERT_TRUE(phones.back()->hello(R"({"model":"phone )" + std::to_string(i) + R"("})"));
    // Every phone so far hears the new count.
    for (int j = 0; j <= i; ++j) {
      // Reading each count also empties the phones' sockets, so that a message found after the
      // ninth phone's refusal must have been caused by it.
      auto c = phones[j]->next();
      ASSERT_TRUE(c);
      EXPECT_EQ(c->payload, clients_frame(i + 1));
    }
  }
  uint64_t last_id = rig.clients.snapshot().back().id;
  Phone ninth(rig);
  // The ninth phone still gets the handshake and the welcome, since the limit is applied when a
  // hello asks for a row.
  ninth.greet();
  ASSERT_TRUE(ninth.hello(R"({"model":"ninth"})"));
  EXPECT_EQ(ninth.close_code(), 1013);
  ninth.join();
  EXPECT_EQ(rig.clients.count(), 8u);
  // No clients message reached the eight.
  for (auto& p : phones) EXPECT_FALSE(p->next(200ms)) << "a clients message after the refusal";
  // The refused phone took last_id + 1 although it got no row, so the next id is one further:
  // after 8 the ninth phone uses 9, and this returns 10.
  EXPECT_EQ(rig.clients.take_id(), last_id + 2);
  auto lines = log.all();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[phone] 正在连接的手机已达上限（8 台）");
}

TEST(PhoneSession, TheSameClientIdReplacesTheOlderConnectionWith4001) {
  Rig rig;
  const std::string hello = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","model":"m"})";
  Phone old(rig);
  old.greet();
  ASSERT_TRUE(old.hello(hello));
  ASSERT_EQ(old.next()->payload, clients_frame(1));
  // Remembered to show afterwards that the row left in the table belongs to the new connection.
  uint64_t old_id = rig.clients.snapshot().at(0).id;

  Phone fresh(rig);
  fresh.greet();
  ASSERT_TRUE(fresh.hello(hello));
  EXPECT_EQ(old.close_code(), 4001);
  // The new hello, then the end of the old session: both say one phone.
  auto a = fresh.next();
  auto b = fresh.next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->payload, clients_frame(1));
  EXPECT_EQ(b->payload, clients_frame(1));
  // The old session must have ended completely before the rows are read. Its clean-up may remove
  // only its own row, not the newer one with the same client id.
  old.join();
  auto rows = rig.clients.snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].id, old_id);
}

TEST(PhoneSession, TheServersStopShutsEveryRow) {
  Rig rig;
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 3; ++i) {
    phones.push_back(std::make_unique<Phone>(rig));
    phones.back()->greet();
    ASSERT_TRUE(phones.back()->hello(R"({"model":"m"})"));
    // Waits until the hello is in the table, because shut_all() works on rows and would pass over
    // a phone that had not registered yet.
    ASSERT_TRUE(eventually([&] { return rig.clients.count() == phones.size(); }));
  }
  rig.clients.shut_all();
  for (auto& p : phones) {
    EXPECT_TRUE(p->end().ended());
    // The rows go as the sessions end, so each thread is joined before the count and the last list
    // are checked.
    p->join();
  }
  EXPECT_EQ(rig.clients.count(), 0u);
  EXPECT_EQ(rig.pages.all().back(), "[]");
}

}  // namespace
}  // namespace tavix::phone
