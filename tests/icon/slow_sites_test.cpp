// The icon commands that go to the network, through the program's own table
// on its real task runtime: sites that hold their requests must not take the
// workers every other asynchronous command needs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "platform/fake_clipboard.h"
#include "support/call_recorder.h"
#include "support/test_program.h"

namespace tavix::icon {
namespace {

// A loopback site that takes every connection and answers none until
// released; after that, connections are closed as they come.
class HoldingSite {
 public:
  HoldingSite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listening socket was shut down
        std::lock_guard lk(mu_);
        if (released_) {
          ::close(c);
          continue;
        }
        held_.push_back(c);
        cv_.notify_all();
      }
    });
  }
  ~HoldingSite() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool listening() const { return port_ != 0; }
  // Waits (bounded) until a request is being held.
  bool wait_held() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return !held_.empty(); });
  }
  bool holding() {
    std::lock_guard lk(mu_);
    return !released_ && !held_.empty();
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
  bool released_ = false;
};

TEST(IconSlowSites, HeldRequestsLeaveTheWorkersToOtherCommands) {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  platform::Desktop d = tavix::testing::shell_only_desktop(shell);
  d.clipboard = std::make_unique<platform::FakeClipboard>();
  app::ProgramOptions o;
  o.delayed_prebuild = false;
  o.runtime.workers = 2;  // the smallest pool a machine gets
  app::Program p(std::move(d), tavix::testing::paths_in(dir), std::move(o));

  // Three times as many slow sites as workers, asked by both commands.
  constexpr int kSites = 6;
  std::vector<std::unique_ptr<HoldingSite>> sites;
  std::vector<tavix::testing::CallRecorder> icon_calls(kSites);
  for (int i = 0; i < kSites; ++i) {
    sites.push_back(std::make_unique<HoldingSite>());
    ASSERT_TRUE(sites.back()->listening());
    const std::string name = i % 3 == 2 ? "refresh_icon" : "site_icon";
    ASSERT_TRUE(p.invoke(icon_calls[i].call(name, nlohmann::json{{"url", sites.back()->url()}}.dump())));
  }
  // Every request is in flight at once: none waits for a free worker.
  for (auto& s : sites) ASSERT_TRUE(s->wait_held()) << s->url();

  auto copied = tavix::testing::call(p, "copy_text", R"({"text":"while the sites are slow"})", "clipboard");
  EXPECT_TRUE(copied.ok) << copied.json;
  EXPECT_EQ(copied.json, "null");
  // Answered while every site still holds its request.
  for (int i = 0; i < kSites; ++i) {
    EXPECT_TRUE(sites[i]->holding()) << i;
    EXPECT_TRUE(icon_calls[i].answers().empty()) << i;
  }

  for (auto& s : sites) s->release();
  for (int i = 0; i < kSites; ++i) {
    auto a = icon_calls[i].wait_for(1);
    ASSERT_EQ(a.size(), 1u) << i;
    if (i % 3 == 2) {
      EXPECT_FALSE(a[0].ok);
      EXPECT_EQ(a[0].json, nlohmann::json("打不开这个网址").dump());
    } else {
      EXPECT_TRUE(a[0].ok);
      EXPECT_EQ(a[0].json, "null");
    }
  }
}

}  // namespace
}  // namespace tavix::icon
