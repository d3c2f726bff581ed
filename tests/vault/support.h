// Shared pieces of the vault tests: a core wired to a temporary config
// folder, a settable clock and preferences, a recording shell with the
// "vault" panel, and a quick way to put a vault with cheap key costs on disk.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/fileio.h"
#include "platform/fake_shell.h"
#include "support/temp_dir.h"
#include "vault/crypto.h"
#include "vault/entry_json.h"
#include "vault/vault_core.h"

namespace tavix::vault::testing {

inline constexpr const char* kTestPassword = "correct horse battery";

struct Harness {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  std::atomic<std::uint64_t> now_ms{1'700'000'000'000};
  std::atomic<std::uint64_t> idle_ms{5'000'000};  // the monotonic clock
  std::atomic<std::uint32_t> lock_minutes{10};
  std::atomic<int> clip_restores{0};
  std::unique_ptr<VaultCore> core;

  Harness() {
    platform::WindowOptions o;
    o.label = "vault";
    (void)shell.create_window(o);
    core = std::make_unique<VaultCore>(env());
  }

  VaultEnv env() {
    VaultEnv e;
    e.config_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "cfg"; };
    e.now_ms = [this] { return now_ms.load(); };
    e.idle_ms = [this] { return idle_ms.load(); };
    e.load_prefs = [this] { return VaultPrefs{lock_minutes.load(), 30}; };
    e.shell = &shell;
    e.clip_restore = [this] { ++clip_restores; };
    return e;
  }

  std::filesystem::path vault_file() const { return dir.path() / "cfg" / "vault.json"; }
  // Time passing: both clocks move.
  void advance_secs(std::uint64_t s) {
    now_ms += s * 1000;
    idle_ms += s * 1000;
  }

  // Hook calls evaluated in the "vault" page so far.
  std::vector<std::string> hooks() {
    shell.run_posted();
    return shell.evals("vault");
  }

  // Puts an unlocked vault with cheap key costs in the slot and saves it.
  void make_cheap_vault(EntryList entries = {}, std::string_view password = kTestPassword) {
    UnlockedVault v;
    v.salt = random_bytes(kSaltLen);
    v.m_cost = 8;
    v.t_cost = 1;
    v.p_cost = 1;
    v.key = derive_vault_key(password, v.salt, 8, 1, 1).value();
    v.entries = std::move(entries);
    core->with_state([&](std::optional<UnlockedVault>& s) { s.emplace(std::move(v)); });
    ASSERT_TRUE(core->save_vault().ok());
  }
};

inline Entry make_entry(std::string_view id, std::string_view title, std::uint64_t updated = 0,
                        bool fav = false) {
  Entry e;
  e.id = secret(id);
  e.title = secret(title);
  e.updated = updated;
  e.fav = fav;
  return e;
}

inline std::string read_text(const std::filesystem::path& p) {
  auto r = tavix::read_file(p);
  return r.bytes;
}

}  // namespace tavix::vault::testing
