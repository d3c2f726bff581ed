// Cost of routing one page call by name over a full table of page commands,
// and whether a lookup allocates (counted by a replaced operator new).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kernel/command_names.h"
#include "kernel/commands.h"

namespace {
std::atomic<size_t> g_allocs{0};
}

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavix::kernel {
namespace {

CommandTable full_table() {
  CommandTable t;
  for (const auto& c : kAllCommands)
    t.add(CommandRow{std::string(c.name), c.kind, {},
                     [](const CallContext&, const Args&) -> Result<nlohmann::json> { return Error{"x"}; }, nullptr});
  t.freeze();
  return t;
}

// Names as a page sends them: separate strings, hits and misses.
std::vector<std::string> call_names(bool hits) {
  std::vector<std::string> out;
  for (const auto& c : kAllCommands) out.emplace_back(hits ? std::string(c.name) : std::string(c.name) + "_");
  return out;
}

void route(benchmark::State& state, bool hits) {
  CommandTable t = full_table();
  auto names = call_names(hits);
  size_t i = 0, found = 0;
  size_t before = g_allocs.load();
  for (auto _ : state) {
    const CommandRow* r = t.find(names[i]);
    benchmark::DoNotOptimize(r);
    found += r != nullptr;
    if (++i == names.size()) i = 0;
  }
  size_t allocs = g_allocs.load() - before;
  state.counters["allocs_per_lookup"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
  if (allocs != 0) state.SkipWithError("a lookup allocated");
  benchmark::DoNotOptimize(found);
}

void BM_RouteHit(benchmark::State& s) { route(s, true); }
void BM_RouteMiss(benchmark::State& s) { route(s, false); }
BENCHMARK(BM_RouteHit);
BENCHMARK(BM_RouteMiss);

}  // namespace
}  // namespace tavix::kernel

BENCHMARK_MAIN();
