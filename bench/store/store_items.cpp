// save_item on a dock of 1,000 items (the edit, its undo snapshot and the
// atomic rewrite of items.json, fsync off) and list_items on the same dock.
#include <benchmark/benchmark.h>

#include "history/history.h"
#include "store/app_state.h"
#include "store/item_store.h"
#include "support/temp_dir.h"

namespace {
using namespace tavix;

constexpr int kItems = 1000;

Item bench_item(int i) {
  Item it;
  it.id = std::to_string(1700000000000000000LL + i);
  it.name = "站点 " + std::to_string(i);
  it.url = "https://example" + std::to_string(i) + ".com/path/";
  it.color = "#58a6ff";
  it.icon = "https://example" + std::to_string(i) + ".com/favicon.ico";
  it.badgeColor = "#f47067";
  return it;
}

struct Dock {
  testing::TempDir dir;
  History history;
  AppState state;
  store::ItemStore store;
  explicit Dock()
      : store([this] {
          store::StoreOptions o;
          o.config_dir = dir.path();
          o.history = &history;
          o.fsync = false;
          return o;
        }()) {
    (void)store.ensure_items_loaded(state);
    state.update_items([](std::vector<Item>& v) {
      v.clear();
      for (int i = 0; i < kItems; ++i) v.push_back(bench_item(i));
    });
    (void)store.save_items(state);
  }
};

void BM_SaveItem1000(benchmark::State& s) {
  Dock d;
  store::Ctx c{d.state, nullptr};
  int n = 0;
  for (auto _ : s) {
    Item it = bench_item(n++ % kItems);  // replaces an existing item
    it.name += "*";
    auto r = d.store.upsert_item(c, std::move(it), Actor::User);
    if (!r.ok()) s.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_SaveItem1000)->Unit(benchmark::kMillisecond);

void BM_ListItems1000(benchmark::State& s) {
  Dock d;
  for (auto _ : s) {
    auto r = d.store.list_items(d.state);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListItems1000)->Unit(benchmark::kMicrosecond);

// The same, with the answer the page receives (compact JSON text).
void BM_ListItems1000Json(benchmark::State& s) {
  Dock d;
  for (auto _ : s) {
    auto r = d.store.list_items(d.state);
    std::string text = write_compact(*r);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListItems1000Json)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
