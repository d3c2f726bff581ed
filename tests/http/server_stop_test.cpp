// The server's two stops: stop() ends accepting and lets what was accepted
// finish; stop_within() is the bounded stop at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "http/response_writer.h"
#include "http/server.h"
#include "http/test_client.h"
#include "support/fake_clock.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;

// Larger than what the socket buffers hold at both ends (the server's grows
// to 4 MiB, the client's is kept small), so the answer is still being
// written while the client does not read.
std::string big_body() {
  std::string b(8u << 20, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 23);
  return b;
}

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Where the handler runs: with one loop thread on a handler thread; with two,
// on the loop thread that read the request; and a request that cannot block
// on that loop thread, which also writes its answer without waiting.
struct Mode {
  size_t loops;
  bool cannot_block;
};
constexpr Mode kModes[] = {{1, false}, {2, false}, {1, true}};

ServerOptions options_for(Mode m) {
  ServerOptions opt;
  opt.loop_threads = m.loops;
  if (m.cannot_block) opt.cannot_block = [](const HttpRequest&) { return true; };
  return opt;
}

std::string trace(Mode m) {
  return "loops " + std::to_string(m.loops) + (m.cannot_block ? ", cannot block" : "");
}

TEST(HttpServerStop, EndsAcceptingAndServesWhatItAccepted) {
  const std::string body = big_body();
  for (Mode mode : kModes) {
    SCOPED_TRACE(trace(mode));
    std::atomic<bool> answering{false};
    auto srv = start(options_for(mode), [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
      if (req.path != "/big") return HttpResponse::raw(200, "late " + req.path, kTextType);
      answering = true;
      return HttpResponse::raw(200, body, "application/octet-stream");
    });
    ASSERT_TRUE(srv);
    const uint16_t port = srv->port();
    Client writing(port, nullptr, kSmallReceiveBuffer);
    writing.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");  // and reads nothing yet
    ASSERT_TRUE(wait_for([&] { return answering.load(); }));
    Client arriving(port);
    arriving.send("GET /late HTTP/1.1\r\nHost: t\r\n");  // its head is still arriving
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 2; }));

    srv->stop();
    EXPECT_FALSE(Client(port).connected());
    arriving.send("\r\n");
    EXPECT_TRUE(arriving.read_all().ends_with("\r\n\r\nlate /late"));
    std::string out = writing.read_all();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(body_of(out) == body) << "received " << out.size() << " bytes";
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
    srv->stop();  // twice is fine
  }
}

// The exit stop waits for answers still being written, and returns once
// they are done rather than at the end of its wait.
TEST(HttpServerStop, ExitStopWaitsForRunningAnswers) {
  const std::string body = big_body();
  std::atomic<bool> answering{false};
  auto srv = start({}, [&](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
    answering = true;
    return HttpResponse::raw(200, body, "application/octet-stream");
  });
  ASSERT_TRUE(srv);
  Client writing(srv->port(), nullptr, kSmallReceiveBuffer);
  writing.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return answering.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    srv->stop_within(60s);
    stopped = true;
  });
  std::string out = writing.read_all();
  EXPECT_TRUE(body_of(out) == body) << "received " << out.size() << " bytes";
  EXPECT_TRUE(wait_for([&] { return stopped.load(); }));
  stopper.join();
  EXPECT_EQ(srv->active_connections(), 0u);
}

// A handler that turns its own server off (a settings save through the
// server) gets its answer out, whichever stop it uses and whichever thread
// it runs on, and the port refuses afterwards.
TEST(HttpServerStop, StopFromItsOwnHandler) {
  enum class How { Stop, ExitStop, Destroy };
  for (How how : {How::Stop, How::ExitStop, How::Destroy}) {
    for (Mode mode : kModes) {
      SCOPED_TRACE(::testing::Message() << "how " << static_cast<int>(how) << ", " << trace(mode));
      tavix::testing::FakeClock clock;  // a wait on its own answer would pass at once and cut it
      std::mutex mu;
      std::unique_ptr<HttpServer> srv;
      ServerOptions opt = options_for(mode);
      opt.clock = &clock;
      auto started = HttpServer::start(opt, [&](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
        std::lock_guard lock(mu);
        if (how == How::Stop) srv->stop();
        if (how == How::ExitStop) srv->stop_within(2s);
        if (how == How::Destroy) srv.reset();
        return HttpResponse::json(200, {{"ok", true}});
      });
      ASSERT_TRUE(started.ok());
      {
        std::lock_guard lock(mu);
        srv = std::move(started).value();
      }
      uint16_t port;
      {
        std::lock_guard lock(mu);
        port = srv->port();
      }
      Client c(port);
      c.send("PUT /prefs HTTP/1.1\r\nHost: t\r\n\r\n");
      std::string out = c.read_all();
      EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
      EXPECT_TRUE(out.ends_with("\r\n\r\n{\"ok\":true}")) << out;
      EXPECT_FALSE(Client(port).connected());
      std::lock_guard lock(mu);
      srv.reset();
    }
  }
}

// At exit a handler that never finishes holds the stop for the wait and no
// longer: its socket is shut, a request still arriving is closed, and the
// shared state lives on until the handler ends.
TEST(HttpServerStop, ExitStopIsBoundedByItsWait) {
  for (size_t loops : {1u, 2u}) {
    SCOPED_TRACE(loops);
    tavix::testing::FakeClock clock;
    std::atomic<bool> entered{false}, release{false};
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    ServerOptions opt;
    opt.loop_threads = loops;
    opt.clock = &clock;
    auto srv = start(opt, [&, alive](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
      entered = true;
      while (!release.load()) std::this_thread::sleep_for(1ms);  // deaf to its socket
      return HttpResponse::raw(200, "late", kTextType);
    });
    alive.reset();
    ASSERT_TRUE(srv);
    Client stuck(srv->port());
    stuck.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return entered.load(); }));
    Client arriving(srv->port());
    arriving.send("GET / HTTP/1.1\r\nHost: t\r\n");
    ASSERT_TRUE(wait_for([&] { return srv->active_connections() == 2; }));

    auto real_start = std::chrono::steady_clock::now();
    srv->stop_within(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 10s);
    EXPECT_GE(clock.elapsed(), 2s);
    EXPECT_LE(clock.elapsed(), 2s + HttpServer::kCutGrace + 10ms);
    EXPECT_TRUE(stuck.closed_by_server());
    EXPECT_TRUE(arriving.closed_by_server());
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 1; }));

    srv.reset();  // the handler still runs on the state it shares
    release = true;
    EXPECT_TRUE(wait_for([&] { return watch.expired(); }));
  }
}

// An answer the loop is still writing to a peer that does not read is cut
// at the end of the exit stop's wait as well.
TEST(HttpServerStop, ExitStopCutsAnAnswerTheLoopIsWriting) {
  const std::string body = big_body();
  tavix::testing::FakeClock clock;
  std::atomic<bool> answering{false};
  ServerOptions opt = options_for({1, true});
  opt.clock = &clock;
  auto srv = start(opt, [&](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
    answering = true;
    return HttpResponse::raw(200, body, "application/octet-stream");
  });
  ASSERT_TRUE(srv);
  Client writing(srv->port(), nullptr, kSmallReceiveBuffer);
  writing.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return answering.load(); }));
  srv->stop_within(2s);
  EXPECT_GE(clock.elapsed(), 2s);
  // The cut shuts the socket; the loop closes it on its own time, which the
  // stop waits for only a bounded while on a loaded machine.
  EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
  std::string out = writing.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(out.size(), body.size());
}

// A connection its handler has taken over (a WebSocket) is its owner's to
// shut: the exit stop neither waits for it nor cuts it.
TEST(HttpServerStop, TakenOverConnectionsAreLeftToTheirOwner) {
  tavix::testing::FakeClock clock;
  ServerOptions opt;
  opt.clock = &clock;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto srv = start(opt, [alive](HttpRequest&, Connection& conn) -> std::optional<HttpResponse> {
    conn.clear_deadline();
    if (!write_all(conn.stream(), "HTTP/1.1 101 Switching Protocols\r\n\r\n").ok()) return std::nullopt;
    char c;
    while (conn.stream().read(&c, 1).n == 1)  // echoes until its peer leaves
      if (!write_all(conn.stream(), std::string_view(&c, 1)).ok()) break;
    return std::nullopt;
  });
  alive.reset();
  ASSERT_TRUE(srv);
  auto ws = std::make_unique<Client>(srv->port());
  ws->send("GET /ws HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  ASSERT_EQ(ws->read_n(head.size()), head);

  srv->stop_within(2s);
  EXPECT_LT(clock.elapsed(), 2s);
  ws->send("x");
  EXPECT_EQ(ws->read_n(1), "x");
  ws.reset();  // the owner's shutdown
  srv.reset();
  EXPECT_TRUE(wait_for([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace tavix::http
