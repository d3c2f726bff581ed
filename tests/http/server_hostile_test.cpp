// The listener under a hostile LAN: clients from several addresses that hold
// every slot they can (bodies that trickle, answers never read, heads never
// finished), and what a normal client from another address still gets.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/request_reader.h"
#include "http/server.h"
#include "http/test_client.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Connections from `addresses` loopback addresses, `per_address` each, that
// all send `opening` and then hold on; refill() reopens the ones the server
// closed, as an attacker would.
class Crowd {
 public:
  Crowd(uint16_t port, int first_octet, int addresses, int per_address, std::string opening,
        int receive_buffer = 0)
      : port_(port), opening_(std::move(opening)), receive_buffer_(receive_buffer) {
    for (int a = 1; a <= addresses; ++a)
      for (int i = 0; i < per_address; ++i)
        addrs_.push_back("127.0." + std::to_string(first_octet) + "." + std::to_string(a));
    for (const auto& from : addrs_) clients_.push_back(open(from));
  }

  // Reopens every connection the server has closed; returns how many.
  int refill() {
    int n = 0;
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (!gone(*clients_[i])) continue;
      clients_[i] = open(addrs_[i]);
      ++n;
    }
    return n;
  }

  // One more connection from each address (for clients that never read: a
  // close the server made stays behind their unread answer, unseen).
  void one_more_each() {
    std::vector<std::string> each;
    for (const auto& from : addrs_)
      if (std::find(each.begin(), each.end(), from) == each.end()) each.push_back(from);
    for (const auto& from : each) {
      addrs_.push_back(from);
      clients_.push_back(open(from));
    }
  }

 private:
  std::unique_ptr<Client> open(const std::string& from) {
    auto c = std::make_unique<Client>(port_, from.c_str(), receive_buffer_);
    if (!opening_.empty()) c->send(opening_);
    return c;
  }
  // Closed by the server: the end of the stream or a reset, seen without
  // reading anything else (what the server sent stays unread).
  static bool gone(Client& c) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char b;
    ssize_t n = ::recv(c.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  uint16_t port_;
  std::string opening_;
  int receive_buffer_;
  std::vector<std::string> addrs_;
  std::vector<std::unique_ptr<Client>> clients_;
};

// A request from an address that holds nothing, answered whole within a
// bound far above a normal answer's time.
void expect_served(uint16_t port, const char* from = "127.0.0.200") {
  auto t0 = Steady::now();
  Client c(port, from);
  ASSERT_TRUE(c.connected());
  c.send("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string out = c.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\nserved")) << out;
  EXPECT_LT(Steady::now() - t0, 3s);
}

Handler served() {
  return [](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
    return HttpResponse::raw(200, "served", kTextType);
  };
}

// Four addresses, each at its share, send whole heads announcing a large
// body and then only a byte of it, reopening whatever the server closes: a
// client from a fifth address is served every time, at the cost of one of
// the heaviest address's connections.
TEST(HttpServerHostile, BodyTrickleFromFourAddressesLocksNobodyOut) {
  ServerOptions opt;
  opt.max_connections = 32;
  opt.max_connections_per_peer = 8;
  auto srv = start(opt, served());
  ASSERT_TRUE(srv);
  Crowd crowd(srv->port(), 1, 4, 8,
              "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\nx");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    crowd.refill();
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() >= 32; }));
    expect_served(srv->port());
  }
}

// Clients that ask for a large file answer and never read it hold their
// slots until their writes stall; a client from another address is still
// served every time.
TEST(HttpServerHostile, ClientsThatNeverReadLockNobodyOut) {
  char name[] = "/tmp/tavix-hostile-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::ftruncate(fd, 32 << 20), 0);
  ServerOptions opt;
  opt.max_connections = 16;
  opt.max_connections_per_peer = 4;
  opt.loop_threads = 1;
  opt.write_min_rate = 0;  // only the eviction makes room here
  opt.cannot_block = [](const HttpRequest&) { return true; };
  auto srv = start(opt, [fd](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
    if (req.path == "/ok") return HttpResponse::raw(200, "served", kTextType);
    auto r = HttpResponse::raw(200, "", "application/octet-stream");
    r.file = std::make_shared<FileBody>(::dup(fd), 0, uint64_t{32} << 20);
    return r;
  });
  ASSERT_TRUE(srv);
  Crowd crowd(srv->port(), 1, 4, 4, "GET /big HTTP/1.1\r\nHost: t\r\n\r\n", kSmallReceiveBuffer);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) crowd.one_more_each();
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() >= 16; }));
    expect_served(srv->port());
  }
  ::close(fd);
}

// Hundreds of connections over many addresses that send nothing or half a
// head: a client from another address is served every time.
TEST(HttpServerHostile, IdleAndHalfHeadCrowdsLockNobodyOut) {
  ServerOptions opt;
  opt.max_connections = 48;
  opt.max_connections_per_peer = 8;
  auto srv = start(opt, served());
  ASSERT_TRUE(srv);
  Crowd idle(srv->port(), 2, 40, 4, "");
  Crowd half(srv->port(), 3, 40, 4, "GET /x HTTP/1.1\r\nHost: t\r\nX-Slow: ");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    half.refill();
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() >= 48; }));
    expect_served(srv->port());
  }
}

// A light address never loses a connection to a heavier one: at the cap, a
// newcomer from an address that already holds more than another goes at the
// cost of the heaviest, or of its own.
TEST(HttpServerHostile, HeavyAddressesNeverPushOutLightOnes) {
  ServerOptions opt;
  opt.max_connections = 8;
  opt.max_connections_per_peer = 6;
  auto srv = start(opt, served());
  ASSERT_TRUE(srv);
  const std::string half_head = "GET /x HTTP/1.1\r\nHost: t\r\n";
  Client light(srv->port(), "127.0.4.9");
  light.send(half_head);  // the oldest, least progress of all
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 1; }));
  Crowd heavy(srv->port(), 4, 1, 6, half_head);
  Crowd middle(srv->port(), 5, 1, 1, half_head);
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 8; }));
  // Newcomers from the heavy address and from the middle one, again and
  // again: the light address keeps its connection.
  for (int i = 0; i < 6; ++i) {
    heavy.refill();
    middle.refill();
    Client more(srv->port(), i % 2 ? "127.0.5.1" : "127.0.4.1");
    more.send(half_head);
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() <= 8; }));
  }
  light.send("\r\n");
  std::string out = light.read_all();
  EXPECT_TRUE(out.ends_with("\r\n\r\nserved")) << out;
}

// The body limit decides from the head alone: 0 dispatches at once with an
// empty body and drains what the peer still sends, so the answer reaches it
// whole; an announcement above a non-zero limit is refused before any body
// byte is taken; within it the body is read. On the loop and on handler
// threads alike.
TEST(HttpServerHostile, BodyLimitFromTheHead) {
  for (bool on_loop : {true, false}) {
    SCOPED_TRACE(on_loop);
    std::atomic<int> handled{0}, limits_asked{0};
    ServerOptions opt;
    if (on_loop) opt.cannot_block = [](const HttpRequest&) { return true; };
    opt.body_limit = [&](const HttpRequest& head) -> size_t {
      ++limits_asked;
      EXPECT_TRUE(head.body.empty());
      if (head.path == "/none") return 0;
      if (head.path == "/small") return 10;
      return kMaxBodyBytes;
    };
    auto srv = start(opt, [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
      ++handled;
      return HttpResponse::raw(200, req.path + " [" + req.body + "]", kTextType);
    });
    ASSERT_TRUE(srv);

    // Announced and not yet sent: answered at once, then the body it still
    // sends is taken and dropped before the close.
    Client none(srv->port(), "127.0.6.1");
    none.send("POST /none HTTP/1.1\r\nHost: t\r\nContent-Length: 600000\r\n\r\n");
    EXPECT_TRUE(none.read_n(17) == "HTTP/1.1 200 OK\r\n");
    none.send(std::string(600000, 'b'));
    std::string rest = none.read_all();
    EXPECT_TRUE(rest.ends_with("\r\n\r\n/none []")) << rest;

    {
      Client over(srv->port(), "127.0.6.2");
      over.send("POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\n");
      std::string refused = over.read_all();
      EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
      EXPECT_TRUE(refused.ends_with("{\"error\":\"请求体过大\"}")) << refused;
    }  // closed: the server's drain of the body it refused ends with it

    Client within(srv->port(), "127.0.6.3");
    within.send("POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_TRUE(within.read_all().ends_with("\r\n\r\n/small [0123456789]"));

    Client any(srv->port(), "127.0.6.4");
    any.send("PUT /any HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(any.read_all().ends_with("\r\n\r\n/any [abc]"));

    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(limits_asked.load(), 4);
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
  }
}

// A body that trickles in after its head (a byte every 50 ms) is refused once
// the grace is over and it falls below the floor rate, long before the
// request deadline; one that keeps above the floor is read.
TEST(HttpServerHostile, TrickledBodyIsCutByTheFloorRate) {
  ServerOptions opt;
  opt.head_deadline = 20s;
  opt.request_deadline = 20s;
  opt.body_grace = 300ms;
  opt.body_min_rate = 1024;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  Client slow(srv->port(), "127.0.7.1");
  slow.send("POST /t HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      slow.send("x");
      std::this_thread::sleep_for(50ms);  // the attacker's pace
    }
  });
  auto t0 = Steady::now();
  std::string out = slow.read_all();
  auto took = Steady::now() - t0;
  stop = true;
  trickle.join();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
  EXPECT_NE(out.find("请求体不完整"), std::string::npos) << out;
  EXPECT_LT(took, 5s);

  // Above the floor: the grace's worth, then 1 KiB every 100 ms.
  Client steady(srv->port(), "127.0.7.2");
  steady.send("POST /s HTTP/1.1\r\nHost: t\r\nContent-Length: 8192\r\n\r\n");
  for (int i = 0; i < 8; ++i) {
    steady.send(std::string(1024, 'k'));
    std::this_thread::sleep_for(100ms);  // the client's pace
  }
  EXPECT_TRUE(steady.read_all().ends_with("POST /s " + std::string(8192, 'k')));
}

// A peer that stops reading an answer is cut once the write grace is over,
// long before the I/O time-out; on the loop and on a handler thread alike.
TEST(HttpServerHostile, AnswerNotReadIsCutByTheFloorRate) {
  char name[] = "/tmp/tavix-hostile-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::ftruncate(fd, 32 << 20), 0);
  for (bool on_loop : {true, false}) {
    SCOPED_TRACE(on_loop);
    ServerOptions opt;
    opt.io_timeout = 20s;
    opt.write_grace = 300ms;
    opt.write_min_rate = 1024;
    if (on_loop) opt.cannot_block = [](const HttpRequest&) { return true; };
    auto srv = start(opt, [fd](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
      auto r = HttpResponse::raw(200, "", "application/octet-stream");
      r.file = std::make_shared<FileBody>(::dup(fd), 0, uint64_t{32} << 20);
      return r;
    });
    ASSERT_TRUE(srv);
    Client idle(srv->port(), "127.0.8.1", kSmallReceiveBuffer);
    idle.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 1; }));
    auto t0 = Steady::now();
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
    EXPECT_LT(Steady::now() - t0, 5s);
  }
  ::close(fd);
}

}  // namespace
}  // namespace tavix::http
