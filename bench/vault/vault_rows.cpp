// vault_rows over 10,000 entries (every row, the old whole answer), and one
// page of it (the matching count and 100 rows, what the panel asks for on
// every keystroke of its search box) over 100,000 and 1,000,000 entries.
// Targets: the whole answer under 10 ms at 10,000; a page under 100 ms at
// 100,000 (one keystroke's answer, the page's drawing included, within
// 100 ms); the figures at 1,000,000 are shown. vault_state with its group
// tabs at both sizes is shown too.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "support/temp_dir.h"
#include "vault/crypto.h"
#include "vault/vault_core.h"

namespace {
using namespace tavix::vault;

struct Vault {
  tavix::testing::TempDir dir;
  std::unique_ptr<VaultCore> core;
  explicit Vault(int entries) {
    VaultEnv env;
    env.config_dir = [this]() -> tavix::Result<std::filesystem::path> { return dir.path(); };
    env.now_ms = [] { return std::uint64_t(1'700'000'000'000); };
    env.load_prefs = [] { return VaultPrefs{0, 30}; };
    core = std::make_unique<VaultCore>(env);
    UnlockedVault v;
    v.key = SecretBytes(kKeyLen, 1);
    v.salt = SecretBytes(kSaltLen, 1);
    const char* groups[] = {"Work", "Home", "Bank", "Σχολείο", "", "Shopping"};
    for (int i = 0; i < entries; ++i) {
      Entry e;
      std::string n = std::to_string(i);
      e.id = secret("18c0000" + n + "-" + n);
      e.title = secret((i % 7 == 0 ? "Ärzte Portal " : "Account ") + n);
      e.username = secret("user" + n + "@example.com");
      e.password = secret("password-" + n);
      e.url = secret("https://login" + std::to_string(i % 50) + ".Example.com/path?x=" + n);
      e.note = secret(i % 3 ? "" : "a longer note about this account, line one\nline two " + n);
      e.group = secret(groups[i % 6]);
      e.tags.push_back(secret("tag" + std::to_string(i % 10)));
      e.fav = i % 13 == 0;
      e.fields.push_back(Field{secret("PIN"), secret(std::to_string(i * 7)), true});
      e.updated = 1'700'000'000'000ull + static_cast<std::uint64_t>((i * 7919) % 10007);
      v.entries.push_back(std::move(e));
    }
    core->with_state([&](std::optional<UnlockedVault>& s) { s.emplace(std::move(v)); });
    (void)core->vault_unlock("");  // unlocked already: only stamps the activity
  }
};

Vault& vault_of(int entries) {
  static std::map<int, std::unique_ptr<Vault>> made;
  auto& v = made[entries];
  if (!v) v = std::make_unique<Vault>(entries);
  return *v;
}

void run(benchmark::State& state, const char* q, const char* g, bool fav) {
  Vault& vault = vault_of(10000);
  for (auto _ : state) {
    auto rows = vault.core->vault_rows(q, g, fav);
    if (!rows.ok()) state.SkipWithError(rows.error().c_str());
    SecretString json = vault_rows_json(*rows);
    benchmark::DoNotOptimize(json);
  }
}

// One page of 100 rows from `offset`, with its JSON; state.range(0) entries.
void run_page(benchmark::State& state, const char* q, const char* g, bool fav, std::uint64_t offset) {
  Vault& vault = vault_of(static_cast<int>(state.range(0)));
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto page = vault.core->vault_rows_page(q, g, fav, offset, 100);
    if (!page.ok()) state.SkipWithError(page.error().c_str());
    total = page->total;
    SecretString json = vault_row_page_json(*page);
    benchmark::DoNotOptimize(json);
  }
  state.counters["matches"] = static_cast<double>(total);
}

void BM_RowsAll(benchmark::State& s) { run(s, "", "", false); }
void BM_RowsQueryMiss(benchmark::State& s) { run(s, "zzzz-no-such-text", "", false); }
void BM_RowsQueryUnicode(benchmark::State& s) { run(s, "ärzte", "", false); }
void BM_RowsGroupFav(benchmark::State& s) { run(s, "", "work", true); }
BENCHMARK(BM_RowsAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsQueryMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsQueryUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsGroupFav)->Unit(benchmark::kMillisecond);

void BM_PageAll(benchmark::State& s) { run_page(s, "", "", false, 0); }
void BM_PageAllDeep(benchmark::State& s) { run_page(s, "", "", false, 50000); }
void BM_PageQuery(benchmark::State& s) { run_page(s, "account 1", "", false, 0); }
void BM_PageQueryMiss(benchmark::State& s) { run_page(s, "zzzz-no-such-text", "", false, 0); }
void BM_PageQueryUnicode(benchmark::State& s) { run_page(s, "ärzte", "", false, 0); }
void BM_PageGroupFav(benchmark::State& s) { run_page(s, "", "work", true, 0); }
#define TAVIX_PAGE_SIZES ->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PageAll) TAVIX_PAGE_SIZES;
BENCHMARK(BM_PageAllDeep) TAVIX_PAGE_SIZES;
BENCHMARK(BM_PageQuery) TAVIX_PAGE_SIZES;
BENCHMARK(BM_PageQueryMiss) TAVIX_PAGE_SIZES;
BENCHMARK(BM_PageQueryUnicode) TAVIX_PAGE_SIZES;
BENCHMARK(BM_PageGroupFav) TAVIX_PAGE_SIZES;

// vault_state (on the main thread, under the slot's lock) with its group
// tabs: the page reads it after every save and on every show.
void BM_State(benchmark::State& state) {
  Vault& vault = vault_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vault.core->vault_state());
}
BENCHMARK(BM_State) TAVIX_PAGE_SIZES;

}  // namespace

BENCHMARK_MAIN();
