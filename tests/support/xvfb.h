// A test with an Xvfb of its own (the server picks a free display number),
// and children that it ends with the server.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tavix::testing {

// `args` started on `display` (when given), with `in` as its standard input
// and `out` as its descriptor 3 (each when given).
inline pid_t spawn(std::vector<std::string> args, const std::string& display = "", int in = -1, int out = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 3);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) envs.emplace_back(*e);
  if (!display.empty()) envs.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : 0;
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child keeps only the end it is given
    // -noreset: the server would reset whenever its last client left and
    // refuse a test's next connection meanwhile.
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}, "", -1,
                  fds[1]);
    close(fds[1]);
    if (!xvfb_) GTEST_SKIP() << "no Xvfb";
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    ASSERT_FALSE(num.empty());
    display_ = ":" + num;
  }
  void TearDown() override {
    for (pid_t p : children_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    if (xvfb_) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  pid_t xvfb_ = 0;
  std::string display_;
  std::vector<pid_t> children_;
};

}  // namespace tavix::testing
