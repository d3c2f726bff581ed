// vault_rows over 10,000 entries: the page asks for it on every keystroke
// of the search box, so one call must stay under 10 ms.
#include <benchmark/benchmark.h>

#include "support/temp_dir.h"
#include "vault/crypto.h"
#include "vault/vault_core.h"

namespace {
using namespace tavix::vault;

constexpr int kEntries = 10000;

struct Vault10k {
  tavix::testing::TempDir dir;
  std::unique_ptr<VaultCore> core;
  Vault10k() {
    VaultEnv env;
    env.config_dir = [this]() -> tavix::Result<std::filesystem::path> { return dir.path(); };
    env.now_ms = [] { return std::uint64_t(1'700'000'000'000); };
    env.load_prefs = [] { return VaultPrefs{0, 30}; };
    core = std::make_unique<VaultCore>(env);
    UnlockedVault v;
    v.key = SecretBytes(kKeyLen, 1);
    v.salt = SecretBytes(kSaltLen, 1);
    const char* groups[] = {"Work", "Home", "Bank", "Σχολείο", "", "Shopping"};
    for (int i = 0; i < kEntries; ++i) {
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

void run(benchmark::State& state, const char* q, const char* g, bool fav) {
  static Vault10k vault;
  for (auto _ : state) {
    auto rows = vault.core->vault_rows(q, g, fav);
    if (!rows.ok()) state.SkipWithError(rows.error().c_str());
    SecretString json = vault_rows_json(*rows);
    benchmark::DoNotOptimize(json);
  }
}

void BM_RowsAll(benchmark::State& s) { run(s, "", "", false); }
void BM_RowsQueryMiss(benchmark::State& s) { run(s, "zzzz-no-such-text", "", false); }
void BM_RowsQueryUnicode(benchmark::State& s) { run(s, "ärzte", "", false); }
void BM_RowsGroupFav(benchmark::State& s) { run(s, "", "work", true); }
BENCHMARK(BM_RowsAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsQueryMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsQueryUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsGroupFav)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
