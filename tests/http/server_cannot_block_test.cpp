// Requests whose answer cannot block: answered on the loop thread that read
// them, their answers written from there without waiting on the peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "http/server.h"
#include "http/test_client.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;

std::string pattern(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 19);
  return b;
}

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A file holding `content`, already unlinked; the descriptor is the caller's.
int temp_file(const std::string& content) {
  char name[] = "/tmp/tavix-quick-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bigger than the socket buffers hold (the server's grows to 4 MiB, the
// client's is kept small), so a peer that does not read leaves the answer
// half written.
const std::string& big() {
  static const std::string b = pattern(8u << 20);
  return b;
}

ServerOptions one_loop_all_quick() {
  ServerOptions opt;
  opt.loop_threads = 1;
  opt.cannot_block = [](const HttpRequest&) { return true; };
  return opt;
}

// The one loop thread goes on serving others while a peer reads a big answer
// slowly, from memory or from a file, and that answer arrives whole.
TEST(HttpServerCannotBlock, SlowReaderDoesNotHoldTheLoop) {
  int fd = temp_file(big());
  ASSERT_GE(fd, 0);
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file body" : "memory body");
    std::atomic<bool> answering{false};
    auto srv = start(one_loop_all_quick(), [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
      if (req.path != "/big") return HttpResponse::raw(200, "small", kTextType);
      answering = true;
      auto r = HttpResponse::raw(200, from_file ? "" : big(), "application/octet-stream");
      if (from_file) r.file = std::make_shared<FileBody>(::dup(fd), 0, big().size());
      return r;
    });
    ASSERT_TRUE(srv);
    Client slow(srv->port(), nullptr, kSmallReceiveBuffer);
    slow.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return answering.load(); }));
    for (int i = 0; i < 3; ++i) {
      Client other(srv->port());
      other.send("GET /small HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_TRUE(other.read_all().ends_with("\r\n\r\nsmall"));
    }
    std::string out = slow.read_all();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(out.find("Content-Length: " + std::to_string(big().size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(body_of(out) == big()) << "received " << out.size() << " bytes";
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
  }
  ::close(fd);
}

// A peer that stops reading is cut off: at the response deadline, or when
// one write waits longer than the I/O time-out.
TEST(HttpServerCannotBlock, AnswerNotTakenInTimeIsCut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds response_deadline, io_timeout;
  } cases[] = {
      {"response deadline", 300ms, 20s},
      {"I/O time-out", 120s, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions opt = one_loop_all_quick();
    opt.response_deadline = c.response_deadline;
    opt.io_timeout = c.io_timeout;
    std::atomic<bool> answering{false};
    auto srv = start(opt, [&](HttpRequest&, Connection&) -> std::optional<HttpResponse> {
      answering = true;
      return HttpResponse::raw(200, big(), "application/octet-stream");
    });
    ASSERT_TRUE(srv);
    Client stalled(srv->port(), nullptr, kSmallReceiveBuffer);
    stalled.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return answering.load(); }));
    // Well before the client's own 5 s read limit.
    EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
    EXPECT_LT(stalled.read_all().size(), big().size());
  }
}

// Only the requests the server is told cannot block are answered on the
// loop: a handler that blocks still gets a thread of its own, and the quick
// ones are answered meanwhile.
TEST(HttpServerCannotBlock, ChosenPerRequest) {
  std::atomic<bool> release{false};
  std::atomic<int> blocked{0};
  ServerOptions opt;
  opt.loop_threads = 1;
  opt.cannot_block = [](const HttpRequest& req) { return req.path == "/fast"; };
  auto srv = start(opt, [&](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
    if (req.path == "/block") {
      ++blocked;
      while (!release.load()) std::this_thread::sleep_for(1ms);
    }
    return HttpResponse::raw(200, req.path, kTextType);
  });
  ASSERT_TRUE(srv);
  Client a(srv->port()), b(srv->port());
  a.send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  b.send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(wait_for([&] { return blocked.load() == 2; }));
  for (int i = 0; i < 3; ++i) {
    Client c(srv->port());
    c.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(c.read_all().ends_with("\r\n\r\n/fast"));
  }
  release = true;
  EXPECT_TRUE(a.read_all().ends_with("/block"));
  EXPECT_TRUE(b.read_all().ends_with("/block"));
}

// The host check and the reader's refusals come first, as for any request.
TEST(HttpServerCannotBlock, RefusalsStillApply) {
  ServerOptions opt = one_loop_all_quick();
  opt.check_host = true;
  auto srv = start(opt, echo());
  ASSERT_TRUE(srv);
  Client evil(srv->port());
  evil.send("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_TRUE(evil.read_all().starts_with("HTTP/1.1 403 Forbidden"));
  Client bad(srv->port());
  bad.send("GET\r\n\r\n");
  EXPECT_TRUE(bad.read_all().starts_with("HTTP/1.1 400 Bad Request"));
  Client ok(srv->port());
  ok.send("POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_TRUE(ok.read_all().ends_with("\r\n\r\nPOST /p hi"));
}

}  // namespace
}  // namespace tavix::http
