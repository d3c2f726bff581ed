// A push to eight phones through the client table against a bare loop that
// writes the same frame to the same sockets: eight TCP connections over the
// loopback, each drained by a reader thread of its own, as phones would.
// The table's side builds the text and the frame once per push, copies the
// writer handles under the table lock and writes under each writer's lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "http/response_writer.h"
#include "phone/clients.h"
#include "phone/ws_frame.h"

namespace {

using namespace tavix;

constexpr const char* kVolume = R"({"level":35,"muted":false,"available":true})";

// Eight connected pairs: the server ends (non-blocking, as the HTTP layer
// gives them) and a reader per phone end.
struct Phones {
  std::vector<int> server;
  std::vector<int> phone;
  std::vector<std::thread> readers;
  std::atomic<bool> stop{false};

  Phones() {
    int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lst, 16);
    ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      int s = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      server.push_back(s);
      phone.push_back(c);
      readers.emplace_back([c] {
        char buf[65536];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      });
    }
    ::close(lst);
  }
  ~Phones() {
    for (int fd : phone) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : readers) t.join();
    for (int fd : phone) ::close(fd);
    for (int fd : server) ::close(fd);
  }
};

void BM_PushToEightPhones(benchmark::State& state) {
  Phones phones;
  phone::PhoneClients table;
  for (size_t i = 0; i < phones.server.size(); ++i) {
    phone::PhoneClient c;
    c.id = i + 1;
    c.writer = phone::PhoneWriter::over_dup_of(phones.server[i], std::chrono::seconds(20)).value();
    table.add(std::move(c));
  }
  for (auto _ : state) table.push_volume(kVolume);
}
BENCHMARK(BM_PushToEightPhones)->UseRealTime();

void BM_BareLoopToEightSockets(benchmark::State& state) {
  Phones phones;
  std::vector<std::unique_ptr<http::SocketStream>> streams;
  for (int fd : phones.server) streams.push_back(std::make_unique<http::SocketStream>(fd, std::chrono::seconds(20)));
  const std::string frame = phone::ws_frame(phone::WsOp::Text, phone::phone_volume_text(kVolume));
  for (auto _ : state)
    for (auto& s : streams) benchmark::DoNotOptimize(http::write_all(*s, frame).ok());
}
BENCHMARK(BM_BareLoopToEightSockets)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
