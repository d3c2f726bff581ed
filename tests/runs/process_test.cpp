// The POSIX layer with real children: groups, descriptors, stopping, exit
// codes, captured runs and the loopback connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "runs/process.h"

namespace tavix::runs {
namespace {
using namespace std::chrono_literals;

// Waits (bounded) until the buffer's text holds `want`; returns what it read.
std::string read_until(OutputBuffer& b, std::string_view want, std::string acc = {}) {
  for (int i = 0; i < 400 && acc.find(want) == std::string::npos; ++i) {
    acc += b.take_text();
    std::this_thread::sleep_for(5ms);
  }
  return acc;
}

ExitPoll wait_exit(ChildControl& c) {
  for (int i = 0; i < 400; ++i) {
    ExitPoll p = c.poll_exit();
    if (p.kind != ExitPoll::Kind::Running) return p;
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

TEST(Posix, ChildGetsItsOwnGroupOnlyThreePipesAndTheWorkingFolder) {
  int leak = ::open("/dev/null", O_RDONLY);  // inheritable: must not reach the child
  ASSERT_GE(leak, 0);
  PosixLauncher l;
  auto r = l.launch({"/bin/sh", "-c", "echo pg=$(ps -o pgid= $$ | tr -d ' ') pid=$$; ls /proc/self/fd | tr '\\n' ' '; "
                                      "echo; pwd; echo err >&2"},
                    "/tmp");
  ::close(leak);
  ASSERT_TRUE(r.ok()) << r.error();
  int pid = r.value().child->pid();
  std::string out = read_until(*r.value().out, "/tmp\n");
  EXPECT_NE(out.find("pg=" + std::to_string(pid) + " pid=" + std::to_string(pid)), std::string::npos) << out;
  // 0, 1, 2 and the descriptor ls opened for the listing.
  EXPECT_NE(out.find("\n0 1 2 3 \n"), std::string::npos) << out;
  EXPECT_EQ(read_until(*r.value().err, "err\n"), "err\n");
  EXPECT_EQ(wait_exit(*r.value().child).code, 0);
}

TEST(Posix, ExitCodesAndSignals) {
  PosixLauncher l;
  auto three = l.launch({"/bin/sh", "-c", "exit 3"}, "");
  ASSERT_TRUE(three.ok());
  ExitPoll p = wait_exit(*three.value().child);
  EXPECT_EQ(p.kind, ExitPoll::Kind::Ended);
  EXPECT_EQ(p.code, 3);
  auto killed = l.launch({"/bin/sh", "-c", "kill -9 $$"}, "");
  ASSERT_TRUE(killed.ok());
  p = wait_exit(*killed.value().child);
  EXPECT_EQ(p.kind, ExitPoll::Kind::Ended);
  EXPECT_EQ(p.code, std::nullopt);
  auto missing = l.launch({"/no/such/program"}, "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Posix, EndingAChildKillsItsWholeGroup) {
  PosixLauncher l;
  // A grandchild that ignores the end of its input and sleeps on.
  auto r = l.launch({"/bin/sh", "-c", "sleep 60 & echo gc=$!; wait"}, "");
  ASSERT_TRUE(r.ok());
  std::string out = read_until(*r.value().out, "\n");
  ASSERT_EQ(out.rfind("gc=", 0), 0u) << out;
  pid_t gc = std::stoi(out.substr(3));
  ASSERT_EQ(::kill(gc, 0), 0);
  auto t0 = std::chrono::steady_clock::now();
  end_child(*r.value().child, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(r.value().child->poll_exit().kind, ExitPoll::Kind::Ended);
  // Gone by the time the end returns. Reaping it is init's job; a zombie
  // still answers kill(0) but has no program any more, so ask /proc.
  EXPECT_TRUE(::kill(gc, 0) != 0 || access(("/proc/" + std::to_string(gc) + "/exe").c_str(), F_OK) != 0);
}

TEST(Posix, CapturedRunsAndLoopbackConnect) {
  auto ok = run_capture({"/bin/sh", "-c", "cat; echo out; echo err >&2; exit 4"});  // stdin is /dev/null
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().out, "out\n");
  EXPECT_EQ(ok.value().err, "err\n");
  EXPECT_EQ(ok.value().code, 4);
  EXPECT_FALSE(run_capture({"/no/such/git"}).ok());

  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  EXPECT_TRUE(connect_loopback(port, 150ms));
  ::close(s);
  EXPECT_FALSE(connect_loopback(port, 150ms));
}

}  // namespace
}  // namespace tavix::runs
