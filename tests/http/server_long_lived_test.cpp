// Handlers that take their connection over for a long time (a WebSocket):
// they never run on a loop thread, so with several of them open the loops
// still answer ordinary requests.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/response_writer.h"
#include "http/server.h"
#include "http/test_client.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpServerLongLived, TakenOverConnectionsNeverRunOnALoopThread) {
  std::atomic<int> on_loop{0}, sessions{0};
  ServerOptions opt;
  opt.loop_threads = 2;
  opt.long_lived = [](const HttpRequest& r) { return r.path == "/ws"; };
  auto server = start(opt, [&](HttpRequest& req, Connection& conn) -> std::optional<HttpResponse> {
    if (req.path != "/ws") return HttpResponse::raw(200, "ok", kTextType);
    if (on_loop_thread()) ++on_loop;
    conn.clear_deadline();
    (void)write_all(conn.stream(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    ++sessions;
    // The session: holds its thread until the peer goes.
    char b[64];
    conn.stream().set_io_timeout(30s);
    while (conn.stream().read(b, sizeof b).n > 0) {
    }
    return std::nullopt;
  });
  ASSERT_TRUE(server);
  // One at a time, so each finds its loop thread with nothing else to watch
  // (where an ordinary handler would run on the loop itself).
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Client>(server->port()));
    held.back()->send("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(held.back()->read_n(12), "HTTP/1.1 101");
  }
  EXPECT_EQ(sessions.load(), 8);
  EXPECT_EQ(on_loop.load(), 0);
  for (int i = 0; i < 20; ++i) {
    auto asked = std::chrono::steady_clock::now();
    Client c(server->port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(c.read_all().substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << i;
  }
  held.clear();
}

TEST(HttpServerLongLived, AnOrdinaryHandlerAloneStillRunsOnItsLoop) {
  std::atomic<int> on_loop{0};
  ServerOptions opt;
  opt.loop_threads = 2;
  opt.long_lived = [](const HttpRequest& r) { return r.path == "/ws"; };
  auto server = start(opt, [&](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
    if (on_loop_thread()) ++on_loop;
    return HttpResponse::raw(200, "ok", kTextType);
  });
  ASSERT_TRUE(server);
  for (int i = 0; i < 5; ++i) {
    Client c(server->port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_FALSE(c.read_all().empty());
  }
  // The hand-over is saved for requests that do not last.
  EXPECT_GT(on_loop.load(), 0);
  EXPECT_FALSE(on_loop_thread());
}

}  // namespace
}  // namespace tavix::http
