#include "http/server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http/response_writer.h"
#include "http/test_client.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t content_size() { return (3 << 20) - 5; }

TEST(HttpServer, AnswersAndCloses) {
  auto srv = start({}, echo());
  ASSERT_TRUE(srv);
  Client c(srv->port());
  ASSERT_TRUE(c.connected());
  c.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nxyz");
  std::string out = c.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\nPOST /a xyz")) << out;
  EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
}

TEST(HttpServer, BadRequestsGet400WithTheReadersText) {
  auto srv = start({}, echo());
  ASSERT_TRUE(srv);
  Client c(srv->port());
  c.send("GET\r\n\r\n");
  std::string out = c.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
  EXPECT_TRUE(out.ends_with("{\"error\":\"请求行无效\"}")) << out;
}

TEST(HttpServer, BodiesStraightFromAFile) {
  char name[] = "/tmp/tavix-srv-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string content(3 << 20, 'q');
  content[5] = 'X';
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  auto srv = start({}, [fd](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
    auto r = HttpResponse::raw(200, "", "application/octet-stream");
    r.file = std::make_shared<FileBody>(::dup(fd), 5, content_size());
    return r;
  });
  ASSERT_TRUE(srv);
  Client c(srv->port());
  c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string out = c.read_all();
  size_t head_end = out.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(out.substr(head_end + 4), content.substr(5, content_size()));
  ::close(fd);
}

// At the cap, the connection that has gone longest without moving a byte
// makes room for the new one; connections served on a loop go before those
// whose handler runs.
TEST(HttpServer, CapClosesTheConnectionWithLeastProgress) {
  ServerOptions opt;
  opt.max_connections = 3;
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  auto srv = start(opt, [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
    if (req.path == "/hold") {
      ++holding;
      wait_for([&] { return release.load(); });
    }
    return HttpResponse::raw(200, req.method + " " + req.path, kTextType);
  });
  ASSERT_TRUE(srv);
  // Three peers, each with half a head.
  Client a(srv->port(), "127.0.0.2"), b(srv->port(), "127.0.0.3"), c(srv->port(), "127.0.0.4");
  for (Client* x : {&a, &b, &c}) {
    x->send("GET / HTTP/1.1\r\nHost: t\r\n");
    std::this_thread::sleep_for(20ms);  // a is the oldest, then b
  }
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 3; }));
  Client d(srv->port());
  d.send("GET /new HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(d.read_all().find("GET /new"), std::string::npos);
  EXPECT_TRUE(a.closed_by_server());
  // The younger ones are still held and served once they finish.
  b.send("\r\n");
  EXPECT_TRUE(b.read_all().starts_with("HTTP/1.1 200 OK"));
  // The server counts a connection until its own side is closed too: only c
  // is left once the answered ones are gone.
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 1; }));

  // c is the only incomplete head left; two requests whose handlers run fill
  // the cap beside it, h1's the older. The next connection takes c's place
  // although c is younger; one more, with only handlers left, takes h1's.
  Client h1(srv->port(), "127.0.0.5");
  h1.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return holding.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  Client h2(srv->port(), "127.0.0.6");
  h2.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return holding.load() == 2; }));
  Client e(srv->port(), "127.0.0.7");
  e.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(c.closed_by_server());
  ASSERT_TRUE(wait_for([&] { return holding.load() == 3 && srv->active_connections() == 3; }));
  Client extra(srv->port(), "127.0.0.8");
  extra.send("GET /extra HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(extra.read_all().find("GET /extra"), std::string::npos);
  EXPECT_TRUE(h1.closed_by_server());
  release = true;
  for (Client* x : {&h2, &e}) EXPECT_TRUE(x->read_all().starts_with("HTTP/1.1 200 OK"));
}

// A connection its handler has taken over (a WebSocket) is never evicted:
// with nothing else to make room with, a newcomer is closed at once.
TEST(HttpServer, TakenOverConnectionsAreNeverEvicted) {
  ServerOptions opt;
  opt.max_connections = 2;
  std::atomic<bool> release{false};
  std::atomic<int> taken{0};
  auto srv = start(opt, [&](HttpRequest&, Connection& conn) -> std::optional<HttpResponse> {
    conn.clear_deadline();
    ++taken;
    wait_for([&] { return release.load(); });
    (void)write_all(conn.stream(), "session over");
    return std::nullopt;
  });
  ASSERT_TRUE(srv);
  Client a(srv->port(), "127.0.0.2"), b(srv->port(), "127.0.0.3");
  a.send("GET /ws HTTP/1.1\r\nHost: t\r\n\r\n");
  b.send("GET /ws HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return taken.load() == 2; }));
  Client late(srv->port(), "127.0.0.4");
  late.send("GET /ws HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(late.closed_by_server());
  release = true;
  EXPECT_EQ(a.read_all(), "session over");
  EXPECT_EQ(b.read_all(), "session over");
}

// One peer address holds at most its share: its newest connection displaces
// its own oldest incomplete one, never another peer's.
TEST(HttpServer, OnePeerCannotTakeEverySlot) {
  ServerOptions opt;
  opt.max_connections = 8;
  opt.max_connections_per_peer = 2;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  Client other(srv->port(), "127.0.0.9");
  other.send("GET /other HTTP/1.1\r\nHost: t\r\n");
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 6; ++i) {
    flood.push_back(std::make_unique<Client>(srv->port(), "127.0.0.10"));
    flood.back()->send("GET / HTTP/1.1\r\nHost: t\r\n");
  }
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 3; }));
  // Four of the six are shut: with several loop threads accepting, two
  // connections arriving together may be admitted in either order, so the
  // test counts them rather than naming them.
  int shut = 0;
  for (int i = 0; i < 4; ++i) shut += flood[i]->closed_by_server();
  EXPECT_GE(shut, 3);
  other.send("\r\n");
  EXPECT_NE(other.read_all().find("GET /other"), std::string::npos);
  // The same peer still gets a whole request served.
  Client again(srv->port(), "127.0.0.10");
  again.send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(again.read_all().find("GET /again"), std::string::npos);
}

// The head has its own, shorter deadline; a body may take the rest of the
// request deadline.
TEST(HttpServer, HeadDeadlineIsShorter) {
  ServerOptions opt;
  opt.head_deadline = 200ms;
  opt.request_deadline = 20s;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  Client slow(srv->port());
  slow.send("GET / HTTP/1.1\r\nHost: t\r\nX: ");
  EXPECT_TRUE(slow.closed_by_server());  // well before the client's 5 s read limit
  Client body(srv->port());
  body.send("POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\n");
  std::this_thread::sleep_for(400ms);
  body.send("xyz");
  EXPECT_NE(body.read_all().find("POST /b xyz"), std::string::npos);
}

TEST(HttpServer, RequestDeadline) {
  ServerOptions opt;
  opt.request_deadline = 300ms;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  // A head that never ends is dropped without an answer.
  Client slow(srv->port());
  slow.send("GET / HTTP/1.1\r\nHost: t\r\nX: ");
  EXPECT_EQ(slow.read_all(), "");
  // A body that stops short is refused, not handed on shortened.
  Client cut(srv->port());
  cut.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12345");
  std::string out = cut.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
  EXPECT_NE(out.find("请求体不完整"), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
}

TEST(HttpServer, ShortBodyAtEndOfStreamIsRefused) {
  auto srv = start({}, echo());
  ASSERT_TRUE(srv);
  Client c(srv->port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12345");
  c.half_close();  // the server sees the end of the stream and can still answer
  std::string out = c.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
  EXPECT_NE(out.find("请求体不完整"), std::string::npos);
}

TEST(HttpServer, SlowPeersDoNotHoldUpOthers) {
  ServerOptions opt;
  opt.max_connections = 256;
  opt.max_connections_per_peer = 192;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  std::vector<std::unique_ptr<Client>> loris;
  for (int i = 0; i < 100; ++i) {
    loris.push_back(std::make_unique<Client>(srv->port()));
    loris.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 100; }));
  for (int i = 0; i < 5; ++i) {
    Client c(srv->port());
    c.send("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_NE(c.read_all().find("GET /ok"), std::string::npos);
  }
}

// Handlers that run long (an upgraded connection, a slow scan) never keep
// other clients waiting, however the loop threads share the work.
TEST(HttpServer, LongHandlersDoNotBlockOthers) {
  for (size_t loops : {1u, 2u, 4u}) {
    SCOPED_TRACE(loops);
    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    ServerOptions opt;
    opt.loop_threads = loops;
    auto srv = start(opt, [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
      if (req.path == "/block") {
        ++blocked;
        while (!release.load()) std::this_thread::sleep_for(1ms);
      }
      return HttpResponse::raw(200, req.path, kTextType);
    });
    ASSERT_TRUE(srv);
    std::vector<std::unique_ptr<Client>> holders;
    for (size_t i = 0; i < loops + 1; ++i) {
      holders.push_back(std::make_unique<Client>(srv->port()));
      holders.back()->send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
      ASSERT_TRUE(wait_for([&] { return blocked.load() == static_cast<int>(i + 1); }));
    }
    for (int i = 0; i < 3; ++i) {
      Client c(srv->port());
      c.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_TRUE(c.read_all().ends_with("/fast"));
    }
    release = true;
    for (auto& h : holders) EXPECT_TRUE(h->read_all().ends_with("/block"));
  }
}

TEST(HttpServer, HostCheckOnLanServers) {
  ServerOptions opt;
  opt.check_host = true;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  struct Case {
    std::string head;
    bool ok;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv->port()) + "\r\n", true},
      {"GET / HTTP/1.1\r\nHost: localhost\r\n", true},
      {"GET / HTTP/1.0\r\n", true},  // clients that send no Host are not browsers
  };
  for (const auto& c : cases) {
    Client cl(srv->port());
    cl.send(c.head + "\r\n");
    std::string out = cl.read_all();
    EXPECT_EQ(out.starts_with("HTTP/1.1 200"), c.ok) << c.head << out;
    if (!c.ok) {
      EXPECT_TRUE(out.starts_with("HTTP/1.1 403 Forbidden")) << out;
    }
  }
  // Off by default (loopback servers).
  auto plain = start({}, echo());
  Client cl(plain->port());
  cl.send("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_TRUE(cl.read_all().starts_with("HTTP/1.1 200"));
}

// An HTTP/1.1 request needs exactly one Host line, and no request may carry
// two, whether the server checks the name or not; the body announced by a
// refused head is never read.
TEST(HttpServer, HostLinesCheckedOnEveryServer) {
  for (bool check_host : {false, true}) {
    SCOPED_TRACE(check_host);
    ServerOptions opt;
    opt.check_host = check_host;
    std::atomic<int> handled{0};
    auto srv = start(opt, [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
      ++handled;
      return HttpResponse::raw(200, req.version + " " + req.path, kTextType);
    });
    ASSERT_TRUE(srv);
    struct Case {
      std::string head;
      int status;
      std::string version;  // as the handler sees it
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n", 400, ""},
        {"GET /a HTTP/1.1\r\nHost: localhost\r\nX: 1\r\nhost: 127.0.0.1\r\n", 400, ""},
        {"GET /a HTTP/1.1\r\nX: 1\r\n", 400, ""},
        {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 400, ""},
        {"GET /a HTTP/1.0\r\nHost: localhost\r\nHost: localhost\r\n", 400, ""},
        {"GET /a HTTP/1.0\r\n", 200, "HTTP/1.0"},
        {"GET /a\r\n", 200, ""},
        {"GET /a HTTP/1.1\r\nHost: localhost\r\n", 200, "HTTP/1.1"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.head);
      Client cl(srv->port(), "127.0.1.9");
      cl.send(c.head.find("\r\n\r\n") == std::string::npos ? c.head + "\r\n" : c.head);
      std::string out = cl.read_all();
      EXPECT_TRUE(out.starts_with("HTTP/1.1 " + std::to_string(c.status))) << out;
      if (c.status == 400) {
        EXPECT_TRUE(out.ends_with("{\"error\":\"请求的 Host 头无效\"}")) << out;
      } else {
        EXPECT_TRUE(out.ends_with("\r\n\r\n" + c.version + " /a")) << out;
      }
    }
    EXPECT_EQ(handled.load(), 3);
  }
}

TEST(HttpServer, HandlerMayTakeTheConnection) {
  auto srv = start({}, [](HttpRequest&, Connection& conn) -> std::optional<HttpResponse> {
    conn.clear_deadline();
    (void)write_all(conn.stream(), "HTTP/1.1 101 Switching Protocols\r\n\r\nhi");
    return std::nullopt;
  });
  ASSERT_TRUE(srv);
  Client c(srv->port());
  c.send("GET /ws HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(c.read_all(), "HTTP/1.1 101 Switching Protocols\r\n\r\nhi");
}

TEST(HttpServer, ExitStopCutsBlockedHandlersShort) {
  // With one loop thread the handler runs on a handler thread; with more, a
  // loop thread may run it itself. Either way the exit stop cuts it short
  // once its wait is over, and closes a request still arriving.
  for (size_t loops : {1u, 2u, 4u}) {
    SCOPED_TRACE(loops);
    std::atomic<bool> entered{false};
    ServerOptions opt;
    opt.loop_threads = loops;
    auto srv = start(opt, [&](HttpRequest&, Connection& conn) -> std::optional<HttpResponse> {
      entered = true;
      char b;
      (void)conn.stream().read(&b, 1);  // waits for bytes that never come
      return std::nullopt;
    });
    ASSERT_TRUE(srv);
    Client c(srv->port());
    c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return entered.load(); }));
    Client idle(srv->port());
    idle.send("GET / HTTP/1.1\r\nHost: t\r\n");  // still sending its head
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 2; }));
    const uint16_t port = srv->port();
    srv->stop_within(100ms);
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));  // the stop's grace is bounded
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_TRUE(idle.closed_by_server());
    srv->stop_within(100ms);  // twice is fine
    srv->stop();
    // The port is free again for a new server.
    ServerOptions again;
    again.port = port;
    auto next = start(again, echo());
    ASSERT_TRUE(next);
    Client d(next->port());
    d.send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_NE(d.read_all().find("GET /again"), std::string::npos);
  }
}

TEST(HttpServer, BindFailureIsReported) {
  auto a = start({}, echo());
  ASSERT_TRUE(a);
  ServerOptions same;
  same.port = a->port();
  auto b = HttpServer::start(same, echo());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), io_error_text(EADDRINUSE));  // the system's text, for the callers' own lines
  ServerOptions bad;
  bad.bind_address = "not-an-address";
  EXPECT_FALSE(HttpServer::start(bad, echo()).ok());
}

}  // namespace
}  // namespace tavix::http
