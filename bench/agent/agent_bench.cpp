// The agent API against its baselines.
//
//   bench_agent_bench serve <help file>   a whole program on a fake desktop
//       with the API on; writes the GET /help bytes to the file (nginx
//       serves the same bytes), prints "port P token T" and runs until its
//       standard input closes. bench/agent/run.sh drives wrk against it.
//   bench_agent_bench [benchmark flags]    POST /items over loopback against
//       save_item through the program's page-command dispatcher, replacing
//       items of a 500-item dock with the same item text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/server.h"
#include "app/program.h"
#include "core/log.h"
#include "prefs/prefs_file.h"
#include "records/item.h"
#include "store/item_store.h"
#include "support/test_program.h"

namespace {
using namespace tavix;

constexpr int kItems = 500;

std::string item_json(int i, int round) {
  Item it;
  it.id = std::to_string(1700000000000000000LL + i);
  it.name = "站点 " + std::to_string(i) + " #" + std::to_string(round);
  it.url = "https://example" + std::to_string(i) + ".com/path/";
  it.color = "#58a6ff";
  return write_compact(it);
}

// A program with the API on and 500 items.
struct Dock {
  testing::ProgramRig rig;
  uint16_t port = 0;
  std::string token;
  Dock() {
    set_log_sink([](std::string_view) {});
    (void)prefs::update_prefs(rig.config(), [](AppPrefs& p) { p.agentEnabled = true; });
    store::ItemStore& s = rig.program->store();
    AppState& st = rig.program->state();
    (void)s.ensure_items_loaded(st);
    st.update_items([](std::vector<Item>& v) {
      v.clear();
      for (int i = 0; i < kItems; ++i) {
        auto it = read_json_text<Item>(item_json(i, 0));
        v.push_back(*it);
      }
    });
    (void)s.save_items(st);
    (void)(*rig.program->starts().find("agent_server_start"))(rig.program->handle());
    port = rig.program->agent().port();
    auto v = nlohmann::json::parse(std::ifstream(rig.dir.path() / "local" / "agent.json"), nullptr, false);
    if (v.is_object()) token = v["token"];
  }
  ~Dock() { set_log_sink(nullptr); }
};

// One request on a connection of its own; the whole answer.
std::string round_trip(uint16_t port, const std::string& raw) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void BM_AgentPostItem500(benchmark::State& s) {
  Dock d;
  int n = 0;
  for (auto _ : s) {
    std::string body = item_json(n % kItems, n + 1);
    ++n;
    std::string raw = "POST /items HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + d.token +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    std::string answer = round_trip(d.port, raw);
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0) s.SkipWithError(answer.c_str());
  }
}
BENCHMARK(BM_AgentPostItem500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeSaveItem500(benchmark::State& s) {
  Dock d;
  int n = 0;
  for (auto _ : s) {
    std::string payload = "{\"item\":" + item_json(n % kItems, n + 1) + "}";
    ++n;
    auto a = testing::call(*d.rig.program, "save_item", payload);
    if (!a.ok) s.SkipWithError(a.json.c_str());
  }
}
BENCHMARK(BM_BridgeSaveItem500)->Unit(benchmark::kMillisecond)->UseRealTime();

int serve(const char* help_file) {
  Dock d;
  if (d.port == 0) {
    std::fprintf(stderr, "the agent API did not start\n");
    return 1;
  }
  std::string answer = round_trip(d.port, "GET /help HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + d.token +
                                            "\r\nContent-Length: 0\r\n\r\n");
  auto at = answer.find("\r\n\r\n");
  std::ofstream(help_file, std::ios::binary) << answer.substr(at == std::string::npos ? answer.size() : at + 4);
  std::printf("port %u token %s\n", d.port, d.token.c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
