// Opening a vault written with the program's own costs (65536 KiB, 3
// passes, 4 lanes). unlock_vs_argon2.sh compares it with the argon2 tool.
#include <benchmark/benchmark.h>

#include "support/temp_dir.h"
#include "vault/crypto.h"
#include "vault/vault_core.h"

namespace {
using namespace tavix::vault;

void BM_UnlockVault(benchmark::State& state) {
  tavix::testing::TempDir dir;
  VaultEnv env;
  env.config_dir = [&]() -> tavix::Result<std::filesystem::path> { return dir.path(); };
  env.now_ms = [] { return std::uint64_t(1); };
  env.load_prefs = [] { return VaultPrefs{}; };
  VaultCore core(env);
  if (!core.vault_create("benchmark password", "benchmark password").ok()) {
    state.SkipWithError("create failed");
    return;
  }
  for (auto _ : state) {
    auto opened = core.unlock_vault("benchmark password");
    if (!opened.ok()) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_UnlockVault)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The derivation alone, for reading the unlock figure.
void BM_DeriveKey(benchmark::State& state) {
  SecretBytes salt(kSaltLen, 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(derive_vault_key("benchmark password", salt, kNewMCost, kNewTCost, kNewPCost));
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
