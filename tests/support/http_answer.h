// What the tests of the program's servers share: an answer split into its
// status, head and body, a free port, and a port held as another program
// would hold it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace tavix::testing {

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    std::string key = "\r\n" + name + ": ";
    auto at = head.find(key);
    if (at == std::string::npos) return "";
    auto end = head.find("\r\n", at + key.size());
    return head.substr(at + key.size(), end - at - key.size());
  }
};

inline Answer parse_answer(const std::string& raw) {
  Answer a;
  auto at = raw.find("\r\n\r\n");
  if (raw.size() < 12 || at == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  a.head = raw.substr(0, at + 2);
  a.body = raw.substr(at + 4);
  return a;
}

// A port nothing listens on right now, for a server a test starts next.
// Not the system's pick (bind to port 0, let go): that comes from the range
// every outgoing connection takes its local port from, and with the tests
// running side by side one of their connections can take it before the
// server binds it. Below that range only another test's own pick can collide,
// so a random port there that binds now is the one to hand out; a port is
// never handed out twice in one process. The phone server's default ports are
// left alone (its tests expect them free for its fall-back).
inline uint16_t free_port() {
  static std::mutex mu;
  static std::set<uint16_t> given;
  static std::mt19937 pick{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  unsigned low = 32768;
  if (std::ifstream range{"/proc/sys/net/ipv4/ip_local_port_range"}; !(range >> low)) low = 32768;
  auto bindable = [](uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : uint16_t{0};
  };
  if (low > 12000) {
    std::uniform_int_distribution<unsigned> in(10000, low - 1);
    for (int tries = 0; tries < 200; ++tries) {
      auto port = static_cast<uint16_t>(in(pick));
      if ((port >= 38890 && port <= 38899) || given.count(port)) continue;
      if (bindable(port)) {
        given.insert(port);
        return port;
      }
    }
  }
  // A system whose outgoing range takes (nearly) every port: its pick.
  return bindable(0);
}

// Listens on a port as another program would; -1 when taken. Address reuse
// lets it bind over connections of an earlier test still in TIME_WAIT.
struct PortHolder {
  int fd = -1;
  explicit PortHolder(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
};

}  // namespace tavix::testing
