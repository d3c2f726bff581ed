// The host service on real processes: node from PATH running the compiled-in
// host script, curl from the system, a loopback server written here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "indicators/host.h"
#include "core/clock.h"
#include "support/temp_dir.h"

namespace tavix::embedded {
// Declared by hand, so name, namespace and parameters have to match the definition or the test
// program does not link.
std::string_view indicator_host_js();
}

namespace tavix::indicators {
namespace {
namespace fs = std::filesystem;

// The view need not end in a zero byte, which getenv requires, hence the copy. A variable set to
// an empty text is returned as such, distinct from an unset one.
std::optional<std::string> real_env(std::string_view n) {
  const char* v = std::getenv(std::string(n).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A host service wired to the real launcher, clock and environment but with its files in a
// temporary folder. The open callback holds a pointer to this object, so it must stay where it was
// built.
struct Service {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> opens;
  // Declared last and therefore destroyed first, while the folder and the list its callback writes
  // to still exist.
  std::unique_ptr<HostService> service;
  explicit Service(EnvLookup env = real_env) {
    HostSetup s;
    s.config_dir = dir.path() / "config";
    s.env = std::move(env);
    s.launcher = std::make_shared<runs::PosixLauncher>();
    s.temp = std::make_shared<TempFolder>(dir.path());
    s.open = [this](std::string u, std::string n) { opens.emplace_back(u, n); };
    // The tests compare Chinese messages, so English is switched off.
    s.english = [] { return false; };
    s.clock = &tavix::real_clock();
    s.script = std::string(embedded::indicator_host_js());
    s.dictionary = "{}";
    service = std::make_unique<HostService>(std::move(s));
  }
};

bool have_node() { return Service().service->node_path().has_value(); }

TEST(HostService, WithoutNodeATestRunReturnsTheMessageAndNoLines) {
  testing::TempDir empty;
  // Only PATH and HOME are set, both to an empty folder, so none of the version managers'
  // variables can lead to a node. The lookup refers to that folder, which is declared first and
  // outlives the service.
  Service s([&](std::string_view n) -> std::optional<std::string> {
    if (n == "PATH") return empty.path().string();
    if (n == "HOME") return empty.path().string();
    return std::nullopt;
  });
  if (fs::exists("/usr/local/bin/node")) GTEST_SKIP() << "a node in /usr/local/bin";
  EXPECT_FALSE(s.service->node_path());
  // The run still returns a complete result: the message as its error, no lines, and default
  // values for colour, blinking and text.
  IndicatorTest t = s.service->run_once("host.log(1)", "", "t");
  EXPECT_EQ(t.error, "没有找到 node.exe —— 指示器需要目标机器安装 Node.js（其余四种图标不需要）");
  EXPECT_TRUE(t.lines.empty());
  EXPECT_EQ(t.to_json_text(),
            R"({"lines":[],"error":"没有找到 node.exe —— 指示器需要目标机器安装 Node.js（其余四种图标不需要）","color":"#8b949e","blink":false,"text":""})");
}

TEST(HostService, ASyntaxErrorEndsATestRunAtOnceAndTheFilesStayWhenUnchanged) {
  if (!have_node()) GTEST_SKIP() << "no node";
  set_log_sink([](std::string_view) {});
  Service s;
  IndicatorTest t = s.service->run_once("let = ;", "", "t");
  // Searching backwards from position 0 can match only there, so this tests the beginning; the
  // engine's own wording after it may differ between node versions.
  EXPECT_EQ(t.error.rfind("脚本语法错误：", 0), 0u) << t.error;
  EXPECT_EQ(t.color, "#f85149");
  EXPECT_EQ(t.text, "脚本错误");
  EXPECT_EQ(t.lines.front(), "宿主已就绪");
  fs::path js = s.dir.path() / "config/host/indicator-host.js";
  struct stat before {};
  ASSERT_EQ(::stat(js.c_str(), &before), 0);
  // The script under test differs this time, but the host script written to the config folder is
  // the same, so that file should keep its inode.
  IndicatorTest again = s.service->run_once("let = ;;", "", "t");
  struct stat after {};
  ASSERT_EQ(::stat(js.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
  set_log_sink(nullptr);
}

// One HTTP answer per connection, for `count` connections.
struct Loopback {
  int fd = -1;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<int> served{0};
  Loopback(std::string answer, int count) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The address leaves the port at 0, so the kernel picks a free one, and getsockname reports
    // which. This avoids clashes between tests that run side by side.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 4);
    // The socket already listens, so a client that connects before the first accept waits in the
    // queue. Answer and count are captured by value because the constructor's parameters are gone
    // once it returns.
    thread = std::thread([this, answer, count] {
      for (int i = 0; i < count; ++i) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        std::string req;
        // A request may arrive in several pieces, so reading goes on to the blank line that ends
        // its headers. A body is not waited for.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<std::size_t>(n));
        }
        (void)!::write(c, answer.data(), answer.size());
        ::close(c);
        ++served;
      }
    });
  }
  // The thread may still be blocked in accept when fewer than count connections came. Shutting the
  // listening socket down makes that accept fail on Linux, the thread returns, and the join can
  // finish.
  ~Loopback() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
};

TEST(HostHttp, GetReadsTheLastResponseAndRemovesItsFiles) {
  Loopback server(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nConnection: close\r\n\r\nnope",
      1);
  testing::TempDir dir;
  TempFolder temp(dir.path());
  // A 404 is still a successful call: curl got an answer, and the status is handed on as data.
  auto r = host_http_get({{"url", server.url()}, {"method", "post"}, {"body", "x=1"}}, temp);
  ASSERT_TRUE(r.ok()) << r.error();
  // Headers are a list of name and value pairs, since an object could not hold set-cookie twice.
  json headers = json::array();
  for (auto [n, v] : {std::pair{"content-length", "4"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"connection", "close"}})
    headers.push_back(json::array({n, v}));
  json want = {{"body", "nope"}, {"headers", headers}, {"status", 404}, {"truncated", false}};
  EXPECT_EQ(r.value(), want);
  struct stat st {};
  ASSERT_EQ(::stat(temp.folder().c_str(), &st), 0);
  // Headers and bodies pass through this folder, so only its owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(temp.folder()));
  // At exit the folder goes, and no later request makes it again.
  fs::path folder = temp.folder();
  // After close a request has to fail without making the folder again, which the empty parent
  // folder confirms.
  temp.close();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(host_http_get({{"url", server.url()}}, temp).ok());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(HostHttp, RefusedAddressesFailLikeAnyCurlFailure) {
  testing::TempDir dir;
  TempFolder temp(dir.path());
  std::ofstream(dir.path() / "secret") << "s";
  for (std::string url : {"file://" + (dir.path() / "secret").string(), std::string("-K/etc/passwd"),
                          std::string("scp://127.0.0.1/x")}) {
    auto r = host_http_get({{"url", url}}, temp);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error().empty());
  }
  // A blank address, or one that is no text, counts as missing and gets a message naming the
  // operation.
  EXPECT_EQ(host_http_get({{"url", "  "}}, temp).error(), "http.get 缺少 url");
  std::vector<json> frames;
  EXPECT_EQ(host_http_stream({{"url", 3}}, "h1", [&](json f) { frames.push_back(f); }, temp).error(),
            "http.stream 缺少 url");
}

TEST(HostHttp, AStreamSendsItsChunksThenDoneWithTheStatus) {
  // Without a Content-Length, the closing of the connection marks the end of the body.
  Loopback server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello stream", 1);
  testing::TempDir dir;
  TempFolder temp(dir.path());
  std::vector<json> frames;
  ASSERT_TRUE(host_http_stream({{"url", server.url()}}, "h7", [&](json f) { frames.push_back(f); }, temp).ok());
  // At least one chunk and the closing frame. How the body is split depends on the reads, so the
  // chunks are joined before comparing.
  ASSERT_GE(frames.size(), 2u);
  std::string data;
  // Stops before the last frame, which is "done" and carries no data.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["ev"], "chunk");
    data += frames[i]["data"].get<std::string>();
  }
  EXPECT_EQ(data, "hello stream");
  EXPECT_EQ(frames.back(), json({{"ev", "done"}, {"id", "h7"}, {"status", 200}}));
}

}  // namespace
}  // namespace tavix::indicators
