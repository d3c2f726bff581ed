// The real curl against a site on 127.0.0.1 that the test starts itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "icon/cache.h"
#include "icon/discover.h"
#include "icon/fetch.h"
#include "icon/refresh.h"
#include "icon_test_util.h"
#include "support/temp_dir.h"
#include "support/source_paths.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using tavix::testing::TempDir;
namespace fs = std::filesystem;

// The fixture site as a child process; its port is its first output line.
class Site {
 public:
  // Failure shows up as port_ staying 0, which the tests check before they use the site. If
  // python3 cannot start, the child exits with 127, the pipe closes with nothing in it and the
  // read below finds no number.
  explicit Site(std::vector<std::string> extra = {}) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = ::fork();
    // The child's standard output becomes the pipe. It leaves through _exit, so a failed start
    // runs none of the exit handlers copied from the test process.
    if (pid_ == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      std::vector<std::string> args = {"python3", tavix::testing::source_dir() + "/tests/icon/fixture_site.py"};
      for (auto& e : extra) args.push_back(e);
      // argv points into the strings of args, so args must be complete first: a later push_back
      // could move the strings and leave dangling pointers.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(p[1]);
    // The read blocks until the site prints its port. The parent's copy of the write end is closed
    // by now, or a dead child would never give end of file here.
    FILE* f = ::fdopen(p[0], "r");
    if (f && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  // The guard matters: kill with -1 would signal every process the user may signal. waitpid then
  // reaps the child, so no zombie stays behind.
  ~Site() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string url(const std::string& path) const { return url("http", path); }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class CurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kCurlPath)) GTEST_SKIP() << "no curl at " << kCurlPath;
    ASSERT_GT(site.port(), 0);
  }
  Site site;
  CurlNet net;
};

TEST_F(CurlTest, DiscoveryThroughTheRealClient) {
  // Capitals after a redirect, with the marker inside the body.
  auto page = net.fetch_page(site.url("/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->final_url, site.url("/home"));
  EXPECT_NE(page->body.find("a __EFF__ b"), std::string::npos);
  EXPECT_EQ(discover_icon_url(site.url("/"), net).value_or("none"), site.url("/f.ico"));
  EXPECT_EQ(discover_icon_url(site.url("/touch"), net).value_or("none"), site.url("/touch.png"));
  EXPECT_EQ(discover_icon_url(site.url("/man"), net).value_or("none"), site.url("/app/i.png"));
  // No links, and /favicon.ico is an HTML 404 page.
  EXPECT_FALSE(discover_icon_url(site.url("/bare"), net));
  // The length 14 is 4 header bytes plus the 10 of "icon-bytes". Without it the string would end
  // at its first zero byte.
  EXPECT_EQ(net.fetch_icon_bytes(site.url("/f.ico")).value_or(""), std::string("\x00\x00\x01\x00icon-bytes", 14));
}

TEST_F(CurlTest, RefusedFetches) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(net.fetch_icon_bytes(site.url("/big")));  // chunked, over the limit
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  EXPECT_FALSE(net.fetch_icon_bytes(site.url("/tofile")));
  EXPECT_FALSE(net.fetch_page(site.url("/toftp")));
  EXPECT_FALSE(net.fetch_icon_bytes("ftp://127.0.0.1/x"));

}

TEST_F(CurlTest, GivenSourceThatIsNoAddressWritesNothing) {
  TempDir dir;
  const fs::path was = fs::current_path();
  fs::current_path(dir.path());  // where "-o out" would write
  // The checks in this loop are EXPECT, not ASSERT, so a failure cannot return before the working
  // directory is restored.
  for (std::string given : {std::string("-o"), (dir.path() / "out").string(), std::string("-o out ") + site.url("/f.ico")}) {
    auto o = refresh_one_icon(IconJob{site.url("/"), *icon_url_key(site.url("/")), given}, std::nullopt,
                              RefreshEnv{&net, dir.path() / "icons", std::nullopt}, 1000);
    EXPECT_FALSE(o) << given;
  }
  fs::current_path(was);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a file appeared";
}

TEST(CurlTlsTest, SelfSignedCertificateGetsNoIcon) {
  if (!fs::exists(kCurlPath) || !fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "no curl or openssl";
  TempDir dir;
  std::string cert = (dir.path() / "c.pem").string(), key = (dir.path() / "k.pem").string();
  std::string cmd = "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Site tls({"--tls", cert, key});
  // A running site is required here, or the two refusals below would also pass with no server at
  // all.
  ASSERT_GT(tls.port(), 0);
  CurlNet net;
  EXPECT_FALSE(net.fetch_page(tls.url("https", "/home")));
  EXPECT_FALSE(net.fetch_icon_bytes(tls.url("https", "/f.ico")));
}

}  // namespace
}  // namespace tavix::icon
