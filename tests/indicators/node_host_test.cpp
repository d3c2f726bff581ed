// A host object on a pipe and a fake child: requests numbered r1, r2, …
// as frames on its input; replies matched to their operations; standard
// error lines and the exit read in that order; a stopped host is left alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include "indicators/host.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tavix::indicators {
namespace {
using K = runs::HostOutcome::Kind;

struct Child final : runs::ChildControl {
  runs::ExitPoll next;
  int kills = 0;
  int pid() const override { return 7; }
  runs::ExitPoll poll_exit() override { return next; }
  void close_stdin() override {}
  void kill_group(std::chrono::milliseconds) override { ++kills; }
};

std::string read_lines(int fd, int count) {
  std::string got;
  char buf[512];
  while (std::count(got.begin(), got.end(), '\n') < count) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(NodeHost, RequestsRepliesErrorLinesAndTheExit) {
  testing::TempDir dir;
  testing::FakeClock clock;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto child = std::make_unique<Child>();
  Child* c = child.get();
  auto out = std::make_shared<runs::OutputBuffer>();
  auto err = std::make_shared<runs::OutputBuffer>();
  HostSetup setup;
  setup.clock = &clock;
  setup.temp = std::make_shared<TempFolder>(dir.path());
  setup.open = [](std::string, std::string) {};
  NodeHost host(runs::Launched{std::move(child), out, err}, std::make_shared<FrameWriter>(p[1]), setup);

  host.send("load", "host.log(1)");
  host.send("tick");
  EXPECT_EQ(read_lines(p[0], 2),
            "{\"args\":{\"script\":\"host.log(1)\"},\"id\":\"r1\",\"op\":\"load\"}\n"
            "{\"args\":{},\"id\":\"r2\",\"op\":\"tick\"}\n");

  out->append("{\"id\":\"r2\",\"ok\":true}\n{\"id\":\"r1\",\"ok\":false,\"error\":\"bad\"}\n{\"ev\":\"log\",\"msg\":\"par");
  err->append("warning\r\n\r\n");
  c->next = runs::ExitPoll{runs::ExitPoll::Kind::Ended, 3};
  auto got = host.pump("item");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, K::LoadFailed);
  EXPECT_EQ(got[0].text, "bad");
  EXPECT_EQ(got[1].kind, K::Log);
  EXPECT_EQ(got[1].text, "node: warning");
  EXPECT_EQ(got[2].kind, K::Error);
  EXPECT_EQ(got[2].text, "node 已退出（代码 3）");
  EXPECT_TRUE(host.stopped());
  out->append("t\"}\n");
  got = host.pump("item");
  ASSERT_EQ(got.size(), 1u);  // the rest of the line, and no second exit
  EXPECT_EQ(got[0].text, "part");

  host.stop();  // stopped already: nothing sent, no pause, no kill
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(c->kills, 0);
  ::close(p[0]);
}

}  // namespace
}  // namespace tavix::indicators
