// Creating, unlocking, locking, the idle gate and the page hooks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support.h"

namespace tavix::vault {
namespace {
namespace fs = std::filesystem;
using testing::Harness;
using testing::kTestPassword;
using testing::make_entry;
using testing::read_text;

const std::string kChanged = "window.__vaultChanged && window.__vaultChanged()";
const std::string kLocked = "window.__vaultLocked && window.__vaultLocked()";

TEST(VaultLifecycle, CreateUnlockLockWithTheProgramsCosts) {
  Harness h;
  EXPECT_FALSE(h.core->vault_state().exists);
  EXPECT_EQ(h.core->vault_create("1234567", "1234567").error(), "主密码至少要 8 位");
  EXPECT_EQ(h.core->vault_create("12345678", "12345679").error(), "两次输入的密码不一致");
  EXPECT_FALSE(fs::exists(h.vault_file()));

  ASSERT_TRUE(h.core->vault_create("密码密码密码密码", "密码密码密码密码").ok());
  auto j = nlohmann::json::parse(read_text(h.vault_file()));
  EXPECT_EQ(j["mCost"], 65536);
  EXPECT_EQ(j["tCost"], 3);
  EXPECT_EQ(j["pCost"], 4);
  VaultStatus s = h.core->vault_state();
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.locked);
  EXPECT_EQ(h.hooks(), std::vector<std::string>{kChanged});
  EXPECT_EQ(h.core->vault_create("abcdefgh", "abcdefgh").error(), "口令库已经存在");

  h.core->vault_lock();
  EXPECT_TRUE(h.core->vault_state().locked);
  EXPECT_EQ(h.core->last_activity(), 0u);
  EXPECT_EQ(h.clip_restores.load(), 1);
  EXPECT_EQ(h.hooks().back(), kLocked);
  // Locking a locked vault calls no hook.
  h.core->vault_lock();
  EXPECT_EQ(h.hooks().size(), 2u);

  EXPECT_EQ(h.core->vault_unlock("wrong password").error(), "主密码不正确");
  EXPECT_TRUE(h.core->vault_state().locked);
  ASSERT_TRUE(h.core->vault_unlock("密码密码密码密码").ok());
  EXPECT_FALSE(h.core->vault_state().locked);
  EXPECT_EQ(h.hooks().back(), kChanged);
  // Unlocking an unlocked vault checks nothing and tells nobody.
  EXPECT_TRUE(h.core->vault_unlock("wrong password").ok());
  EXPECT_EQ(h.hooks().size(), 3u);
}

TEST(VaultLifecycle, StateReportsGroupsOnlyWhileUnlocked) {
  Harness h;
  h.lock_minutes = 7;
  EntryList entries;
  for (const char* g : {"Work", "  work ", "", "Home", "work", "\u3000"}) {
    entries.push_back(make_entry("x", "t"));
    entries.back().group = secret(g);
  }
  h.make_cheap_vault(std::move(entries));
  VaultStatus s = h.core->vault_state();
  EXPECT_EQ(s.count, 6u);
  EXPECT_EQ(s.groups, (std::vector<std::string>{"Home", "Work", "work"}));
  EXPECT_EQ(vault_status_json(s),
            R"({"exists":true,"locked":false,"count":6,"groups":["Home","Work","work"],)"
            R"("lockMinutes":7,"clipClear":30})");

  EntryList again;
  for (const char* g : {"work", "Work", "work"}) {
    again.push_back(make_entry("y", "t"));
    again.back().group = secret(g);
  }
  h.core->with_state([&](std::optional<UnlockedVault>& v) { v->entries = std::move(again); });
  EXPECT_EQ(h.core->vault_state().groups, (std::vector<std::string>{"work", "Work"}));

  h.core->lock_vault();
  s = h.core->vault_state();
  EXPECT_TRUE(s.locked);
  EXPECT_EQ(s.count, 0u);
  EXPECT_TRUE(s.groups.empty());
}

TEST(VaultLifecycle, IdleGateAndAutoLockFollowTheInjectedClock) {
  Harness h;
  h.lock_minutes = 1;
  h.make_cheap_vault({make_entry("a", "A")});
  h.core->vault_lock();
  h.hooks();
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  const auto hooks_before = h.hooks().size();

  h.advance_secs(59);
  EXPECT_TRUE(h.core->vault_get("a").ok());  // restarts the idle time
  h.advance_secs(59);
  h.core->autolock_tick();
  EXPECT_FALSE(h.core->vault_state().locked);
  h.advance_secs(1);  // 60 s since the last activity
  auto r = h.core->vault_get("a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "已锁定");
  EXPECT_TRUE(h.core->vault_state().locked);
  auto hooks = h.hooks();
  ASSERT_EQ(hooks.size(), hooks_before + 1);
  EXPECT_EQ(hooks.back(), kLocked);

  // The worker's pass locks an idle vault by itself.
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  h.advance_secs(60);
  h.core->autolock_tick();
  EXPECT_TRUE(h.core->vault_state().locked);
  EXPECT_EQ(h.hooks().back(), kLocked);

  // With 0 minutes the vault never locks by itself.
  h.lock_minutes = 0;
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  h.advance_secs(100000);
  h.core->autolock_tick();
  EXPECT_TRUE(h.core->vault_get("a").ok());
  // A clock that went backwards counts as no idle time.
  h.lock_minutes = 1;
  h.now_ms = 1000;
  EXPECT_TRUE(h.core->vault_get("a").ok());
}

// Typing in the page's entry form is use of the vault; once the user stops,
// the lock that comes asks the page to save the form first and waits for it
// a short, bounded time. The idle clock stays the judge: the page's save
// during that wait passes the gate without counting as use.
TEST(VaultLifecycle, AnEntryBeingTypedIsSavedBeforeTheIdleLock) {
  const std::string kSaveForm = "window.__vaultSaveBeforeLock && window.__vaultSaveBeforeLock()";
  Harness h;
  h.lock_minutes = 1;
  h.make_cheap_vault({make_entry("a", "A")});
  h.core->vault_lock();
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  // The hooks evaluated since the last look.
  std::size_t seen = 0;
  auto fresh = [&] {
    auto all = h.hooks();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return out;
  };
  fresh();

  // A key every 2 s for 80 s, the page's touch every 6 s: never idle.
  for (int s = 0; s < 80; s += 2) {
    if (s % 6 == 0) {
      ASSERT_TRUE(h.core->vault_touch_form(true).ok()) << s;
    }
    h.advance_secs(2);
    h.core->autolock_tick();
  }
  EXPECT_FALSE(h.core->vault_state().locked);
  EXPECT_TRUE(fresh().empty());

  // The user stops. A minute later the lock is due: the page is asked once,
  // and the thread comes back within a second rather than the period.
  h.advance_secs(60);
  EXPECT_EQ(h.core->autolock_tick(), std::chrono::seconds(1));
  EXPECT_EQ(h.core->autolock_tick(), std::chrono::seconds(1));
  EXPECT_FALSE(h.core->vault_state().locked);
  EXPECT_EQ(fresh(), std::vector<std::string>{kSaveForm});
  // The page saves the entry (a title and nothing else) and locks.
  EntryInput typed;
  typed.title = secret("typed before the lock");
  auto id = h.core->vault_save(typed);
  ASSERT_TRUE(id.ok()) << id.error();
  h.advance_secs(1);
  h.core->autolock_tick();
  EXPECT_FALSE(h.core->vault_state().locked) << "still inside the wait";
  h.core->vault_lock();
  EXPECT_FALSE(h.core->form_pending());
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  EXPECT_EQ(view(h.core->vault_get(*id)->title), "typed before the lock");

  // A page that never answers: the vault locks when the wait is over, and
  // the save in between did not count as use.
  ASSERT_TRUE(h.core->vault_touch_form(true).ok());
  fresh();
  h.advance_secs(61);
  h.core->autolock_tick();
  EXPECT_EQ(fresh(), std::vector<std::string>{kSaveForm});
  h.advance_secs(3);
  EXPECT_TRUE(h.core->vault_save(typed).ok());
  h.advance_secs(2);
  EXPECT_EQ(h.core->autolock_tick(), std::chrono::seconds(kAutolockPeriodSecs));
  EXPECT_TRUE(h.core->vault_state().locked);
  EXPECT_EQ(fresh().back(), kLocked);

  // A call that finds the lock due before the thread does asks the page
  // too and passes; a call after the wait locks.
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  ASSERT_TRUE(h.core->vault_touch_form(true).ok());
  fresh();
  h.advance_secs(60);
  EXPECT_TRUE(h.core->vault_get("a").ok());
  EXPECT_EQ(fresh(), std::vector<std::string>{kSaveForm});
  h.advance_secs(5);
  EXPECT_EQ(h.core->vault_get("a").error(), "已锁定");

  // A form saved (the page says so) locks at once when idle, unasked.
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  ASSERT_TRUE(h.core->vault_touch_form(true).ok());
  ASSERT_TRUE(h.core->vault_touch_form(false).ok());
  fresh();
  h.advance_secs(60);
  h.core->autolock_tick();
  EXPECT_TRUE(h.core->vault_state().locked);
  EXPECT_EQ(fresh(), std::vector<std::string>{kLocked});
  // Locked, the touch is refused.
  EXPECT_EQ(h.core->vault_touch_form(true).error(), "已锁定");
}

TEST(VaultLifecycle, IdleTimeIgnoresStepsOfTheWallClock) {
  Harness h;
  h.lock_minutes = 1;
  h.make_cheap_vault({make_entry("a", "A")});
  h.core->vault_lock();
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  // The wall clock is set back an hour, then a minute passes: locked.
  h.now_ms -= 3600 * 1000;
  h.advance_secs(60);
  h.core->autolock_tick();
  EXPECT_TRUE(h.core->vault_state().locked);
  // Set forward an hour right after an unlock: no idle time yet.
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  h.now_ms += 3600 * 1000;
  h.core->autolock_tick();
  EXPECT_TRUE(h.core->vault_get("a").ok());
}

TEST(VaultLifecycle, NoPanelNoShellNoProblem) {
  Harness h;
  h.make_cheap_vault();
  h.core->lock_vault();
  ASSERT_TRUE(h.shell.close("vault").ok());
  ASSERT_TRUE(h.core->vault_unlock(kTestPassword).ok());
  h.shell.run_posted();  // the hook finds no window and does nothing
  VaultEnv env = h.env();
  env.shell = nullptr;
  VaultCore quiet(env);
  ASSERT_TRUE(quiet.vault_unlock(kTestPassword).ok());
  quiet.lock_vault();
}

TEST(VaultLifecycle, ChangePassword) {
  Harness h;
  h.make_cheap_vault({make_entry("a", "A")});
  EXPECT_EQ(h.core->vault_change_password(kTestPassword, "newpassword", "newpasswordX").error(),
            "两次输入的密码不一致");
  EXPECT_EQ(h.core->vault_change_password(kTestPassword, "short", "short").error(),
            "主密码至少要 8 位");
  EXPECT_EQ(h.core->vault_change_password("not it at all", "newpassword", "newpassword").error(),
            "主密码不正确");
  const std::string before = read_text(h.vault_file());
  auto old_salt = nlohmann::json::parse(before)["salt"];

  ASSERT_TRUE(h.core->vault_change_password(kTestPassword, "newpassword", "newpassword").ok());
  auto j = nlohmann::json::parse(read_text(h.vault_file()));
  EXPECT_NE(j["salt"], old_salt);
  EXPECT_EQ(j["mCost"], 65536);
  EXPECT_EQ(j["tCost"], 3);
  EXPECT_EQ(j["pCost"], 4);
  EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "主密码不正确");
  auto opened = h.core->unlock_vault("newpassword");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(view(opened->entries.at(0).title), "A");
  EXPECT_EQ(h.core->vault_state().count, 1u);

  h.core->lock_vault();
  EXPECT_EQ(h.core->vault_change_password("newpassword", "another1", "another1").error(), "已锁定");
}

// Only "no such file" means there is no vault: any other failure to look
// at vault.json must never let a new vault be written over it.
TEST(VaultLifecycle, CreateNeverReplacesAFileItCannotRead) {
  {
    Harness h;
    fs::create_directories(h.vault_file().parent_path());
    fs::create_symlink("vault.json", h.vault_file());  // a loop: stat fails with ELOOP
    auto st = h.core->vault_create("12345678", "12345678");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with("读口令库失败：")) << st.error();
    EXPECT_TRUE(fs::is_symlink(h.vault_file()));
    EXPECT_TRUE(h.core->vault_state().exists);
    EXPECT_TRUE(h.core->vault_state().locked);
  }
  {
    Harness h;
    fs::create_directories(h.vault_file().parent_path());
    std::ofstream(h.vault_file()) << "{ damaged";
    EXPECT_EQ(h.core->vault_create("12345678", "12345678").error(), "口令库文件已损坏");
    EXPECT_EQ(read_text(h.vault_file()), "{ damaged");
  }
  {
    Harness h;
    fs::create_directories(h.vault_file().parent_path());
    std::ofstream(h.vault_file()) << "{\"version\":2}";
    EXPECT_EQ(h.core->vault_create("12345678", "12345678").error(), "口令库文件版本不兼容");
  }
  {
    // A configuration folder that is a file: no missing vault either.
    Harness h;
    std::ofstream(h.dir.path() / "cfg") << "x";
    auto st = h.core->vault_create("12345678", "12345678");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "读口令库失败：Not a directory (os error 20)");
  }
  {
    Harness h;
    fs::create_directories(h.vault_file().parent_path());
    ASSERT_EQ(::mkfifo(h.vault_file().c_str(), 0600), 0);
    EXPECT_TRUE(h.core->vault_state().exists);
    EXPECT_EQ(h.core->vault_create("12345678", "12345678").error(), "读口令库失败：not a regular file");
    EXPECT_EQ(h.core->unlock_vault("12345678").error(), "读口令库失败：not a regular file");
    EXPECT_TRUE(fs::is_fifo(h.vault_file()));
  }
}

TEST(VaultLifecycle, FailedSaveOnCreateKeepsTheVaultInMemory) {
  Harness h;
  fs::create_directories(h.dir.path() / "cfg" / "vault.json.tmp");  // the write cannot happen
  auto st = h.core->vault_create("12345678", "12345678");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("写口令库失败：")) << st.error();
  VaultStatus s = h.core->vault_state();
  EXPECT_FALSE(s.exists);
  EXPECT_FALSE(s.locked);  // unlocked without a file
  EXPECT_TRUE(h.hooks().empty());
  // Once the way is clear, the next save writes it.
  fs::remove(h.dir.path() / "cfg" / "vault.json.tmp");
  ASSERT_TRUE(h.core->vault_save(EntryInput{}).ok());
  EXPECT_TRUE(h.core->vault_state().exists);
  EXPECT_TRUE(h.core->unlock_vault("12345678").ok());
}

TEST(VaultLifecycle, LockWipesEveryText) {
  EntryList entries;
  Entry e = make_entry("keep-id", "title");
  e.password = secret("a long password that lives on the heap");
  e.username = secret("u");
  e.tags.push_back(secret("tag"));
  e.fields.push_back(Field{secret("field name"), secret("field value on the heap, long"), true});
  e.fav = true;
  e.updated = 5;
  entries.push_back(e);
  const char* pw_buf = entries[0].password.data();
  std::size_t pw_cap = entries[0].password.capacity();
  wipe_vault_entries(entries);
  const Entry& w = entries[0];
  for (const SecretString* s : {&w.password, &w.title, &w.username, &w.url, &w.note, &w.group,
                                &w.totp, &w.tags[0], &w.fields[0].name, &w.fields[0].value})
    EXPECT_TRUE(s->empty());
  EXPECT_EQ(view(w.id), "keep-id");
  EXPECT_TRUE(w.fav);
  EXPECT_TRUE(w.fields[0].hidden);
  EXPECT_EQ(w.updated, 5u);
  // The buffer is still owned (wiping does not shrink it) and holds zeros.
  ASSERT_EQ(w.password.data(), pw_buf);
  for (std::size_t i = 0; i < pw_cap; ++i) ASSERT_EQ(pw_buf[i], '\0') << i;

  UnlockedVault v;
  v.key = SecretBytes(32, 0xAB);
  v.entries.push_back(e);
  const unsigned char* key_buf = v.key.data();
  v.wipe_all();
  EXPECT_TRUE(v.entries.empty());
  EXPECT_TRUE(v.key.empty());
  ASSERT_EQ(v.key.data(), key_buf);
  for (std::size_t i = 0; i < 32; ++i) ASSERT_EQ(key_buf[i], 0) << i;
}

TEST(VaultLifecycle, PreferencesFromTheFile) {
  // The program's environment reads the stored preferences afresh each time.
  tavix::testing::TempDir d;
  VaultEnv env = default_vault_env(nullptr, d.path());
  EXPECT_EQ(env.load_prefs().lock_minutes, 10u);
  std::ofstream(d.path() / "prefs.json") << "\xEF\xBB\xBF{\"vaultLockMinutes\": 999, \"vaultClipClear\": 0}";
  VaultPrefs p = env.load_prefs();
  EXPECT_EQ(p.lock_minutes, 240u);
  EXPECT_EQ(p.clip_clear, 0u);
  std::ofstream(d.path() / "prefs.json") << "not json";
  EXPECT_EQ(env.load_prefs().clip_clear, 30u);
  EXPECT_EQ(*env.config_dir(), d.path());
}

}  // namespace
}  // namespace tavix::vault
