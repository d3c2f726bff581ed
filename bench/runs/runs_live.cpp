// The item runs with real children, side by side with the plain programs:
//
//   flood   a child writing 200 MB of 60-byte lines (and 200 MB with bare
//           carriage returns) through a run, against the same writer into
//           `cat > /dev/null`; and how much this process's memory grew.
//   states  p99 of a list_item_states round trip through the program's
//           dispatcher while 20 services run and one starts and one stops,
//           against the same call with no runs.
//   ready   start to healthy of a Python web server item, against the same
//           server spawned alone and polled with curl every 50 ms.
//
// Usage: bench_runs_live [flood|states|ready]...   (all three when none)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "runs/runs.h"
#include "support/test_program.h"

namespace tavix {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A run table on real children with nothing around it.
struct LiveRuns {
  std::map<std::string, Item> items;
  std::unique_ptr<runs::Runs> runs;
  LiveRuns() {
    runs::RunEnv env;
    env.clock = &tavix::real_clock();
    env.unix_seconds = [] { return std::uint64_t(1); };
    env.launcher = std::make_shared<runs::PosixLauncher>();
    env.find_item = [this](std::string_view id) -> std::optional<Item> {
      auto it = items.find(std::string(id));
      return it == items.end() ? std::nullopt : std::optional<Item>(it->second);
    };
    env.list_items = [] { return std::vector<Item>{}; };
    env.push_states = [](std::string) {};
    env.icon_refresh = [](std::vector<std::string>) {};
    env.background = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    env.probe_http = [](std::string_view) { return false; };
    env.connect_port = [](std::uint16_t) { return false; };
    env.run_git = [](const runs::Argv&) -> Result<std::string> { return Error{"no git here"}; };
    env.path_var = "/usr/bin:/bin";
    runs = std::make_unique<runs::Runs>(std::move(env));
  }
};

// The writer: prints its own elapsed nanoseconds last.
std::string writer(const std::string& sink, bool bare_cr) {
  std::string line(59, 'x');
  return "s=$(date +%s%N); yes " + line + (bare_cr ? " | tr '\\n' '\\r'" : "") + " | head -c 200000000" + sink +
         "; e=$(date +%s%N); echo; echo ELAPSED $((e - s))";
}

double elapsed_ms_of(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("ELAPSED ", 0) == 0) return std::stod(it->substr(8)) / 1e6;
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double plain_writer_ms(bool bare_cr) {
  auto plain = runs::run_capture({"/bin/sh", "-c", writer(" | cat > /dev/null", bare_cr)});
  if (!plain.ok()) return -1;
  const std::string& out = plain.value().out;
  size_t p = out.find("ELAPSED ");
  return p == std::string::npos ? -1 : std::stod(out.substr(p + 8)) / 1e6;
}

// Returns the writer's time through a run and the growth of this process's
// memory while it ran.
std::pair<double, double> run_writer_ms(bool bare_cr) {
  LiveRuns live;
  Item it;
  it.id = "flood";
  it.name = "flood";
  it.kind = "local";
  it.command = writer("", bare_cr);
  live.items[it.id] = it;
  long rss0 = rss_kib(), peak = rss0;
  (void)live.runs->start_item("flood");
  auto t0 = Clock::now();
  while (ms_since(t0) < 120000) {
    peak = std::max(peak, rss_kib());
    auto s = live.runs->get_state("flood");
    if (s && !s->running && !s->starting) break;
    std::this_thread::sleep_for(10ms);
  }
  return {elapsed_ms_of(live.runs->item_log("flood")), (peak - rss0) / 1024.0};
}

// Five rounds, the two writers one after the other in each; medians.
void flood() {
  for (bool bare_cr : {false, true}) {
    std::vector<double> plain, run;
    double growth = 0;
    for (int round = 0; round < 5; ++round) {
      plain.push_back(plain_writer_ms(bare_cr));
      auto [ms, grew] = run_writer_ms(bare_cr);
      run.push_back(ms);
      growth = std::max(growth, grew);
    }
    double b = median(plain), r = median(run);
    std::printf("flood%s: through a run %.0f ms, into cat %.0f ms (medians of 5), ratio %.2f (target <= 1.5); "
                "RSS growth at most %.1f MiB (target < 32)\n",
                bare_cr ? " (bare CR)" : "", r, b, r / b, growth);
  }
}

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

std::vector<double> state_calls(testing::ProgramRig& rig, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto a = rig.call("list_item_states");
    v.push_back(ms_since(t0) * 1000.0);
    if (!a.ok) std::fprintf(stderr, "list_item_states failed\n");
  }
  return v;
}

// The baseline is the same call over the same 22 records with nothing
// running: what the services add is the table's lock held by others.
void states() {
  const int kCalls = 5000;
  testing::ProgramRig rig;
  for (int i = 0; i < 22; ++i) {
    std::string id = "svc" + std::to_string(i);
    rig.call("save_item", R"({"item":{"id":")" + id + R"(","name":")" + id +
                              R"(","kind":"local","command":"echo Local: http://127.0.0.1:)" + std::to_string(20000 + i) +
                              R"(/; exec sleep 600"}})");
  }
  state_calls(rig, 500);
  double quiet = p99(state_calls(rig, kCalls));
  for (int i = 0; i < 20; ++i) rig.call("start_item", R"({"id":"svc)" + std::to_string(i) + R"("})");
  std::this_thread::sleep_for(1s);  // addresses found, probes under way
  std::atomic<bool> stop{false};
  runs::Runs* runs = &rig.program->runs();
  std::thread churn([&] {
    while (!stop) {
      (void)runs->start_item("svc20");
      runs->stop_item("svc21");
      std::this_thread::sleep_for(50ms);
      (void)runs->start_item("svc21");
      runs->stop_item("svc20");
      std::this_thread::sleep_for(50ms);
    }
  });
  double busy = p99(state_calls(rig, kCalls));
  stop = true;
  churn.join();
  std::printf("list_item_states p99 over 22 records: %.1f us with nothing running, %.1f us with 20 services and "
              "one starting and one stopping, ratio %.2f (target <= 1.3)\n",
              quiet, busy, busy / quiet);
}

bool curl_ok(int port) {
  auto r = runs::run_capture({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "1",
                              "http://127.0.0.1:" + std::to_string(port) + "/"});
  return r.ok() && r.value().out != "000" && !r.value().out.empty();
}

void ready() {
  std::vector<double> excess;
  for (int round = 0; round < 5; ++round) {
    int port = 18700 + round;
    std::string cmd = "/usr/bin/python3 -u -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
    // Alone, polled with curl every 50 ms.
    runs::PosixLauncher l;
    auto t0 = Clock::now();
    auto alone = l.launch({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, "");
    while (!curl_ok(port) && ms_since(t0) < 10000) std::this_thread::sleep_for(50ms);
    double base = ms_since(t0);
    if (alone.ok()) runs::end_child(*alone.value().child, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    std::this_thread::sleep_for(200ms);
    // As an item of the program.
    testing::ProgramRig rig;
    rig.call("save_item", R"({"item":{"id":"web","name":"web","kind":"local","command":")" + cmd + R"("}})");
    t0 = Clock::now();
    rig.call("start_item", R"({"id":"web"})");
    while (ms_since(t0) < 10000) {
      auto s = rig.program->runs().get_state("web");
      if (s && s->healthy) break;
      std::this_thread::sleep_for(5ms);
    }
    double run = ms_since(t0);
    rig.program->runs().stop_all_runs();
    excess.push_back(run - base);
    std::printf("ready round %d: alone %.0f ms, as an item %.0f ms\n", round, base, run);
  }
  std::sort(excess.begin(), excess.end());
  std::printf("start to healthy: median excess %.0f ms (target <= 350)\n", excess[excess.size() / 2]);
}

}  // namespace
}  // namespace tavix

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  tavix::set_log_sink([](std::string_view) {});
  std::vector<std::string> modes(argv + 1, argv + argc);
  if (modes.empty()) modes = {"flood", "states", "ready"};
  for (const auto& m : modes) {
    if (m == "flood") tavix::flood();
    if (m == "states") tavix::states();
    if (m == "ready") tavix::ready();
  }
  return 0;
}
