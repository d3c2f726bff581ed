// Child programs as the program starts them: real children, real pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/run_captured.h"
#include "core/spawn.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;

// A line of /proc/<pid>/status as the child printed it ("SigBlk:\t…").
std::string status_field(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  auto start = status.find_first_not_of(" \t", at + key.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

TEST(RunCaptured, KillsPastTheLimitAndKeepsBothOutputs) {
  auto t0 = std::chrono::steady_clock::now();
  // Past the limit the child is killed, not waited out.
  auto r = run_captured("/bin/sh", {"-c", "head -c 5000000 /dev/zero; sleep 30"}, 1000, 20s);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.over_limit);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  auto ok = run_captured("/bin/sh", {"-c", "read x; echo out:$x; echo err >&2"}, 1000, 5s);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "out:\n");  // standard input is empty
  EXPECT_EQ(ok.err, "err\n");
  auto missing = run_captured("/no/such/program", {}, 10, 1s);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_EQ(run_captured("/bin/sh", {"-c", "exit 3"}, 10, 5s).exit_code, 3);
}

TEST(RunCaptured, StopFlagAndDeadlineEndTheChild) {
  std::atomic<bool> stop{true};
  auto t0 = std::chrono::steady_clock::now();
  auto stopped = run_captured("/bin/sleep", {"30"}, 10, 20s, &stop);
  EXPECT_TRUE(stopped.started);
  EXPECT_EQ(stopped.exit_code, -1);
  auto late = run_captured("/bin/sleep", {"30"}, 10, 200ms);
  EXPECT_EQ(late.exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

// The child starts as from a shell even when the spawning thread blocks
// signals and the program ignores SIGPIPE (as a server does).
TEST(RunCaptured, ChildStartsWithNothingBlockedAndSigpipeAtDefault) {
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  struct sigaction ign {}, old_pipe {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old_pipe), 0);
  auto r = run_captured("/bin/cat", {"/proc/self/status"}, 1 << 20, 5s);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(status_field(r.out, "SigBlk"), "0000000000000000");
  unsigned long long ignored = std::strtoull(status_field(r.out, "SigIgn").c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

// A descriptor some library left open without close-on-exec stays out of
// the child: it keeps its three and nothing else.
TEST(RunCaptured, ChildKeepsOnlyItsThreeDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 0);
  int high = ::fcntl(leaked, F_DUPFD, 50);
  ASSERT_GE(high, 50);
  // ls opens the folder it lists as its own descriptor 3.
  auto r = run_captured("/bin/ls", {"/proc/self/fd"}, 4096, 5s);
  ::close(leaked);
  ::close(high);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST(SpawnChild, OwnGroupFolderPathSearchAndNullDescriptors) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  SpawnOptions how;
  how.fds.out = p[1];
  how.own_group = true;
  how.search_path = true;
  how.cwd = "/proc";
  // stdin and stderr on /dev/null; the group is the child's own pid.
  auto pid = spawn_child(ArgVector({"sh", "-c",
                                    "pwd; cut -d ' ' -f 5 /proc/$$/stat; echo $$; "
                                    "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2"}),
                         how);
  ::close(p[1]);
  ASSERT_TRUE(pid.ok()) << pid.error();
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(*pid, &st, 0), *pid);
  const std::string me = std::to_string(*pid);
  EXPECT_EQ(out, "/proc\n" + me + "\n" + me + "\n/dev/null\n/dev/null\n");
}

TEST(SpawnChild, NamesWhyAProgramDidNotStart) {
  auto none = spawn_child(ArgVector("/no/such/program", {}), SpawnOptions{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No such file or directory");
  // Without the search a bare name is a path in the working folder.
  EXPECT_FALSE(spawn_child(ArgVector({"sh", "-c", "true"}), SpawnOptions{}).ok());
  EXPECT_FALSE(spawn_child(ArgVector(std::vector<std::string>{}), SpawnOptions{}).ok());
}

TEST(ArgVector, NullEndedAndStableWhenMoved) {
  ArgVector a("/bin/echo", {"one", std::string(100, 'x')});
  ArgVector b = std::move(a);
  char* const* v = b.argv();
  EXPECT_STREQ(v[0], "/bin/echo");
  EXPECT_STREQ(b.program(), "/bin/echo");
  EXPECT_STREQ(v[1], "one");
  EXPECT_EQ(std::string(v[2]), std::string(100, 'x'));
  EXPECT_EQ(v[3], nullptr);
}

}  // namespace
}  // namespace tavix
