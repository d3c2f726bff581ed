/*
 * Checks how a run's web address is found and cleaned up. An address is taken from one output
 * line, or from the newest fitting line of a limited tail, and is then normalised so that this
 * machine can reach it. The remaining tests cover the helpers around that: the port of a URL, the
 * split of a host and port as typed, and the ports to try when no line gave an address. Most are
 * tables of input and expected result, with an empty optional for no answer.
 */
#include <gtest/gtest.h>

#include "runs/address.h"

namespace tavix::runs {
namespace {

TEST(Address, LinesAndWhatTheyGive) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"  Local: http://localhost:5173/", "http://localhost:5173/"},
      {"see (HTTP://LOCALHOST:8080/path).", "HTTP://LOCALHOST:8080/path"},
      {"at https://example.org/a,b", "https://example.org/a"},
      {"url=\"http://h:1/x\"", "http://h:1/x"},
      {"ipv6 http://[::1]:3000] done", "http://[::1]:3000"},
      {"go to http://x.test/q;:.", "http://x.test/q"},
      {"Listening on 0.0.0.0:8000", "http://0.0.0.0:8000"},
      {"listening on localhost:3000.", std::nullopt},
      {"ready on localhost", std::nullopt},
      {"server listening at localhost:3000 (pid 12:34 )", "http://localhost:34"},
      {"server on [::1]:4000/", "http://[::1]:4000"},
      {"Server ::1:4000", "http://::1:4000"},
      {"compiled 127.0.0.1:3000", std::nullopt},  // no keyword ("localhost" holds "local")
      {"port localhost:70000", std::nullopt},     // not a port number
      {"http://", std::nullopt},
  };
  // A full URL wins as it stands, less closing brackets and punctuation. Without one, the line
  // needs a keyword, a known host and a port. In the line with `pid 12:34` the expected port is
  // the 34 after the last colon, not the 3000 beside the host.
  for (const auto& c : cases) EXPECT_EQ(address_in_line(c.line), c.want) << c.line;
}

TEST(Address, WalkTakesTheNewestLineWithinItsBytes) {
  std::deque<std::string> lines{"Local: http://localhost:1111/", "noise", "Local: http://localhost:2222/", "noise"};
  EXPECT_EQ(find_address(lines), "http://localhost:2222/");
  // Newer lines of 8191 bytes together hide the older address; one byte
  // less of them does not.
  std::deque<std::string> far{"Local: http://localhost:1111/", std::string(4094, 'x'), std::string(4095, 'y')};
  EXPECT_EQ(find_address(far), "http://localhost:1111/");  // 4096 + 4095 = 8191 examined: go on
  // Each line counts one more than its length. The two newer lines now cost 4096 + 4096 = 8192,
  // and the walk ends before the oldest.
  far[1].push_back('x');
  EXPECT_EQ(find_address(far), std::nullopt);
}

TEST(Address, StoredInNormalFormWithAReachableHost) {
  struct Case {
    std::string text, remote, want;
  } cases[] = {
      {" http://LOCALHOST:8080 ", "", "http://localhost:8080/"},
      {"http://0.0.0.0:8000", "", "http://127.0.0.1:8000/"},
      {"http://0.0.0.0:8000/app", "me@box.lan:2222", "http://box.lan:8000/app"},
      {"http://[::]:9000", "box", "http://box:9000/"},
      {"http://::1:3000", "", "http://::1:3000"},  // no URL: as written
      {"not a url ", "", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_address(c.text, c.remote), c.want) << c.text;
}

TEST(Address, UrlPorts) {
  EXPECT_EQ(url_port("http://h:8080/"), 8080);
  // Without a written port the scheme's usual one is given. A scheme without such a port, or text
  // that is no URL, gives none.
  EXPECT_EQ(url_port("https://h/"), 443);
  EXPECT_EQ(url_port("ftp://h/"), 21);
  EXPECT_EQ(url_port("ws://h/"), 80);
  EXPECT_EQ(url_port("mailto:a@b"), std::nullopt);
  EXPECT_EQ(url_port("nothing"), std::nullopt);
  EXPECT_TRUE(is_web_address("https://h/"));
  // Having a port is not enough: ftp gives 21 above but is no web address.
  EXPECT_FALSE(is_web_address("ftp://h/"));
  EXPECT_FALSE(is_web_address("-K/etc/passwd"));
}

TEST(Address, SplitHostPort) {
  struct Case {
    std::string text, host;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {" me@box:2222 ", "me@box", 2222}, {"box", "box", std::nullopt},     {"box:+22", "box", 22},
      {"box:ssh", "box:ssh", std::nullopt}, {"box:65536", "box:65536", std::nullopt}, {"box:0", "box", 0},
      {"::1", ":", 1},                     {"box:", "box:", std::nullopt},
  };
  // The split is at the last colon, and only if a number up to 65535 follows. Otherwise the whole
  // text stays the host, as with `box:65536`. A bare `::1` therefore splits into the host ":" and
  // port 1.
  for (const auto& c : cases) {
    HostPort hp = split_host_port(c.text);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

TEST(Address, PortsTriedLocalAndRemote) {
  using V = std::vector<std::uint16_t>;
  const V usual{3000, 4173, 5000, 5173, 7000, 8000, 8080, 8501, 8888, 9000};
  V local = probe_ports(8080, false);
  V head{8080, 8081, 8079, 8082, 8078};
  EXPECT_EQ(V(local.begin(), local.begin() + 5), head);
  EXPECT_EQ(V(local.begin() + 5, local.end()), usual);  // the ten even when one repeats
  EXPECT_EQ(probe_ports(0, false), usual);
  // Neighbours outside 1 to 65535 are dropped: around 1 the candidates 0 and -1 fall away, leaving
  // 1, 2, 3 before the usual ports.
  V low = probe_ports(1, false);
  EXPECT_EQ(V(low.begin(), low.begin() + 4), (V{1, 2, 3, 3000}));
  // A remote run gets only the port and its neighbours, without the usual list. So port 0, which
  // stands for none known, leaves nothing to try.
  EXPECT_EQ(probe_ports(65535, true), (V{65535, 65534, 65533}));
  EXPECT_EQ(probe_ports(0, true), V{});
}

}  // namespace
}  // namespace tavix::runs
