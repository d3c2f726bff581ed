// A peer that goes away in the middle of a file answer: the write fails, the
// connection is closed with a line saying so, and the server goes on serving. The program runs with
// SIGPIPE at its default, which would end it, so no such signal may reach it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "http/server.h"
#include "http/test_client.h"

namespace tavix::http {
namespace {

std::atomic<int> g_pipe_signals{0};
void count_pipe_signal(int) { g_pipe_signals.fetch_add(1); }

// While it lives, a SIGPIPE delivered to the process is counted instead of
// ending it (or being ignored, should the test runner ignore it).
class PipeSignalCounter {
 public:
  PipeSignalCounter() {
    g_pipe_signals = 0;
    struct sigaction sa {};
    sa.sa_handler = count_pipe_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, &old_);
  }
  ~PipeSignalCounter() { ::sigaction(SIGPIPE, &old_, nullptr); }
  PipeSignalCounter(const PipeSignalCounter&) = delete;
  PipeSignalCounter& operator=(const PipeSignalCounter&) = delete;
  int count() const { return g_pipe_signals.load(); }

 private:
  struct sigaction old_ {};
};

// Far more than the socket buffers hold (the server's grows to 4 MiB, the
// client's is kept small), so the answer is still being sent when the peer
// goes. Sparse: nothing is written.
constexpr off_t kBigFile = 32 << 20;

struct Way {
  const char* name;
  bool cannot_block;  // answered and written by the loop thread itself
  bool long_lived;    // its handler on a handler thread, never on a loop
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class HttpServerPeerGone : public ::testing::TestWithParam<Way> {};

// The peer sends its request, closes its side, reads the first bytes and
// closes with the rest unread, which resets the connection. A socket that
// has seen the peer's end and then a reset fails the next write with EPIPE,
// and sendfile, unlike the server's other writes, cannot be told not to
// raise SIGPIPE with it.
TEST_P(HttpServerPeerGone, FileAnswerCutByAResetEndsOnlyItsConnection) {
  char name[] = "/tmp/tavix-gone-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::ftruncate(fd, kBigFile), 0);

  PipeSignalCounter pipes;
  // Each cut answer is one line of the server's.
  std::mutex log_mu;
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) {
    std::lock_guard g(log_mu);
    lines.emplace_back(line);
  });
  ServerOptions opt;
  opt.log_tag = "gone";
  const Way way = GetParam();
  opt.cannot_block = [way](const HttpRequest&) { return way.cannot_block; };
  opt.long_lived = [way](const HttpRequest&) { return way.long_lived; };
  auto srv = start(opt, [fd](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
    if (req.path == "/small") return HttpResponse::raw(200, "small", kTextType);
    auto r = HttpResponse::raw(200, "", "application/octet-stream");
    r.file = std::make_shared<FileBody>(::dup(fd), 0, static_cast<uint64_t>(kBigFile));
    return r;
  });
  ASSERT_TRUE(srv);
  for (int i = 0; i < 3; ++i) {
    Client c(srv->port(), nullptr, kSmallReceiveBuffer);
    c.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
    c.half_close();
    ASSERT_EQ(c.read_n(4096).size(), 4096u) << "round " << i;
  }
  EXPECT_TRUE(wait_for([&] { return srv->active_connections() == 0; }));
  EXPECT_EQ(pipes.count(), 0);
  {
    std::lock_guard g(log_mu);
    EXPECT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("[gone] 连接处理失败：")) << l;
  }

  Client after(srv->port());
  after.send("GET /small HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string out = after.read_all();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
  EXPECT_TRUE(out.ends_with("small")) << out;
  srv.reset();
  set_log_sink(nullptr);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, HttpServerPeerGone,
                         ::testing::Values(Way{"WrittenByTheLoop", true, false},
                                           Way{"HandlerOnTheLoopThread", false, false},
                                           Way{"HandlerOnAHandlerThread", false, true}),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavix::http
