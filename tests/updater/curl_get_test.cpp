// curl_get with the real curl against the product server fixture, and the
// exit-code table through a stand-in runner.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "curl/curl_get.h"
#include "i18n/i18n.h"
#include "support/product_server.h"

namespace tavix::curl {
namespace {
using tavix::testing::ProductServer;
namespace fs = std::filesystem;

// The children of this process that have not been reaped or are still running.
int own_children() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    // An entry of /proc that is not a process has no such stat file to open, so the read below
    // fails and it is passed over. A child that has ended but was not waited for still has its
    // entry and is counted.
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    long ppid = 0;
    if (stat >> pid >> comm >> state >> ppid && ppid == ::getpid()) ++n;
  }
  return n;
}

// Switches the process-wide language for a scope. The destructor runs even when an ASSERT leaves
// the test early, so later tests do not inherit English. It goes back to Unset, not to the value
// found before, so scopes must not be nested.
struct English {
  English() { LANG_OVERRIDE = LangOverride::English; }
  ~English() { LANG_OVERRIDE = LangOverride::Unset; }
};

class CurlGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests below
    // can rely on curl and on a running server.
    if (!fs::exists(kCurlPath)) GTEST_SKIP() << "no curl at " << kCurlPath;
    ASSERT_TRUE(server.ok());
  }
  ProductServer server;
};

TEST_F(CurlGetTest, BodiesAsTheyCome) {
  server.route("GET /api/update", {{"body", R"({"latest":"1.0"})"}});
  auto r = curl_get(server.url() + "/api/update?current=0.1&channel=stable&lang=zh");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, R"({"latest":"1.0"})");
  auto reqs = server.requests("/api/update");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["query"], "current=0.1&channel=stable&lang=zh");
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], std::string(kUserAgent));

  // An error page is a body: the status is not looked at.
  auto page = curl_get(server.url() + "/nothing-here");
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page->find("404 Not Found"), std::string::npos);

  // Invalid UTF-8 comes back with U+FFFD, not as an error.
  server.route("GET /bad", {{"body_b64", "YbBi"}, {"type", "text/plain"}});  // "a\xB0b"
  auto bad = curl_get(server.url() + "/bad");
  ASSERT_TRUE(bad.ok());
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xBDb" would
  // be read as one escape, not as the byte BD and a "b".
  EXPECT_EQ(*bad, "a\xEF\xBF\xBD" "b");

  // Redirects are followed; the last answer's body counts.
  server.route("GET /moved", {{"location", "/api/update"}});
  // The target is the /api/update route set at the top of this test, so its body is expected
  // again.
  auto moved = curl_get(server.url() + "/moved");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, R"({"latest":"1.0"})");
}

TEST_F(CurlGetTest, NoContentIsAnError) {
  server.route("GET /none", {{"status", 204}});
  server.route("GET /empty", {{"body", ""}});
  // One answer has no body by its status, the other is a normal answer of length zero. Both give
  // the same error although curl itself succeeds.
  for (const char* path : {"/none", "/empty"}) {
    auto r = curl_get(server.url() + path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "服务器没有返回内容");
  }
  English en;
  auto r = curl_get(server.url() + "/none");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), tr("服务器没有返回内容"));
  // The comparison above would also hold if tr() handed back its key for want of a translation;
  // this one proves that an English text exists.
  EXPECT_NE(r.error(), "服务器没有返回内容");
}

TEST_F(CurlGetTest, RefusedPortCannotConnect) {
  // The address is taken while the server runs; after stop() nothing listens on that port, so the
  // connection is refused.
  std::string url = server.url() + "/api/update";
  server.stop();
  auto r = curl_get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "连不上服务器");
  English en;
  EXPECT_EQ(curl_get(url).error(), "Cannot reach the server");
}

TEST_F(CurlGetTest, SilentServerTimesOutAfterTenSeconds) {
  server.route("GET /slow", {{"silent", true}});
  auto t0 = std::chrono::steady_clock::now();
  auto r = curl_get(server.url() + "/slow");
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "连接超时");
  // Both limits passed to curl, 5 seconds to connect and 10 in all, end in exit code 28. Nine
  // seconds or more rules out the connect limit and leaves some slack for timing.
  EXPECT_GE(took, std::chrono::seconds(9));
}

TEST_F(CurlGetTest, HugeChunkedBodyIsCutOffAndCurlEnded) {
  // 50 MB in 64 KiB chunks: far past the 4 MiB the call keeps.
  server.route("GET /huge", {{"body", std::string(65536, 'x')}, {"chunked", true}, {"repeat", 800},
                             {"type", "text/plain"}});
  // A chunked answer announces no total length, so the size shows only while the body arrives: 800
  // x 65536 is 52428800 bytes, and 64 chunks already make up 4194304.
  auto r = curl_get(server.url() + "/huge");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "请求失败（curl 63）");
  EXPECT_EQ(own_children(), 1);  // the server alone: curl was ended and reaped
}

TEST(CurlGetHttps, PeerIsVerified) {
  if (!fs::exists(kCurlPath) || !fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "no curl or openssl";
  ProductServer tls(true);
  ASSERT_TRUE(tls.ok());
  tls.route("GET /api/update", {{"body", "{}"}});
  ::unsetenv("CURL_CA_BUNDLE");
  // The variable was cleared first so that a CA bundle inherited from the environment cannot
  // decide the outcome. Exit code 60 is curl's refusal of a certificate it cannot verify.
  auto untrusted = curl_get(tls.url() + "/api/update");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "请求失败（curl 60）");
  tls.trust_ca();
  // The same address now succeeds, with trust_ca() as the one change. The variable is cleared
  // again before the assertion, which could otherwise return and leave it set for later tests.
  auto r = curl_get(tls.url() + "/api/update");
  ::unsetenv("CURL_CA_BUNDLE");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "{}");
}

// The exit-code table, through a runner that answers as curl would.
TEST(CurlGetCodes, ExitCodesAndStartFailure) {
  struct Row {
    int code;
    const char* zh;
  };
  // 6 and 7 share one text and 28 has its own; 35 and 22 stand for the codes that fall through to
  // the general text with the number in it.
  for (Row row : {Row{6, "连不上服务器"}, Row{7, "连不上服务器"}, Row{28, "连接超时"}, Row{35, "请求失败（curl 35）"},
                  Row{22, "请求失败（curl 22）"}}) {
    std::vector<std::string> seen;
    auto r = curl_get("https://x.example/api", [&](const std::vector<std::string>& args, std::size_t limit) {
      seen = args;
      EXPECT_EQ(limit, kMaxBodyBytes);
      ChildRun c;
      c.started = true;
      c.exit_code = row.code;
      // Output is present on purpose: with a non-zero exit code the result must still be an error,
      // not this body.
      c.out = "ignored";
      c.err = "curl: (" + std::to_string(row.code) + ") something";
      return c;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.zh) << row.code;
    // The order is compared too: every option comes before the address, which is last.
    EXPECT_EQ(seen, (std::vector<std::string>{"-s", "-L", "--connect-timeout", "5", "--max-time", "10", "-A",
                                               std::string(kUserAgent), "https://x.example/api"}));
  }
  // Here started keeps its default and start_error is filled in, so the message carries the
  // system's reason instead of an exit code.
  auto missing = curl_get("https://x", [](const std::vector<std::string>&, std::size_t) {
    ChildRun c;
    c.start_error = "No such file or directory";
    return c;
  });
  EXPECT_EQ(missing.error(), "无法运行 curl：No such file or directory");
  English en;
  auto code35 = curl_get("https://x", [](const std::vector<std::string>&, std::size_t) {
    ChildRun c;
    c.started = true;
    c.exit_code = 35;
    return c;
  });
  EXPECT_EQ(code35.error(), "Request failed (curl 35)");
}

}  // namespace
}  // namespace tavix::curl
