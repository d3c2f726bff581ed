// One supervisor pass over 100 idle runs (each child alive, quiet, its
// address found and probed) on a fake clock and fake children: the cost of
// the four passes a second that a quiet dock pays, and its allocations.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/log.h"
#include "runs/fakes.h"

namespace {
std::atomic<long> g_allocs{0};
}

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavix {
namespace {

void BM_SupervisorPass100Idle(benchmark::State& state) {
  set_log_sink([](std::string_view) {});
  testing::RunsRig rig;
  for (int i = 0; i < 100; ++i) {
    std::string id = "item" + std::to_string(i);
    rig.add(id, "local", "/bin/sleep 100");
    (void)rig.runs->start_item(id);
    rig.last().out->append("Local: http://localhost:" + std::to_string(3000 + i) + "/\n");
  }
  for (int i = 0; i < 3; ++i) rig.pass();  // address, probe, settled
  long before = g_allocs.load();
  long passes = 0;
  for (auto _ : state) {
    rig.pass();
    ++passes;
  }
  state.counters["allocs_per_pass"] = static_cast<double>(g_allocs.load() - before) / static_cast<double>(passes);
  set_log_sink(nullptr);
}
BENCHMARK(BM_SupervisorPass100Idle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavix

BENCHMARK_MAIN();
