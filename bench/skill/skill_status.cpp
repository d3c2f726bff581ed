// agent_status as the settings page asks for it whenever the agent tab is
// shown: the sync command through the program's dispatcher on the calling
// (main) thread, a PATH of 50 entries (folders that exist, none holding an
// agent's program) and no agent on disk, so every row searches the path
// where it has programs to look for. Target: p95 under 5 ms (the user waits
// on it; no outside program does the same work to compare with).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/log.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace {
using namespace tavix;

constexpr int kPathEntries = 50;

void BM_AgentStatus(benchmark::State& state) {
  set_log_sink([](std::string_view) {});
  testing::TempDir home;
  std::string path;
  for (int i = 0; i < kPathEntries; ++i) {
    auto dir = home.path() / ("bin" + std::to_string(i));
    std::filesystem::create_directories(dir);
    if (i) path += ':';
    path += dir.string();
  }
  app::ProgramOptions opts;
  std::string h = (home.path() / "home").string();
  std::filesystem::create_directories(h);
  opts.env = [h, path](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return h;
    if (name == "PATH") return path;
    if (name.ends_with("_DIR") || name.ends_with("_HOME")) return std::nullopt;
    return env_value(name);
  };
  testing::ProgramRig rig(std::move(opts));
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto a = rig.call("agent_status", "{}", "settings");
    auto t1 = std::chrono::steady_clock::now();
    if (!a.ok) {
      state.SkipWithError("agent_status failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}
BENCHMARK(BM_AgentStatus)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
