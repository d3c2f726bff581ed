// Unlocking, creating, locking and the idle gate of the vault.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string_view>
#include <unordered_set>

#include "core/log.h"
#include "core/paths.h"
#include "platform/page_hooks.h"
#include "i18n/i18n.h"
#include "platform/shell.h"
#include "prefs/prefs_file.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "vault/crypto.h"
#include "vault/entry_json.h"
#include "vault/text.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace fs = std::filesystem;

void UnlockedVault::wipe_all() {
  wipe_vault_entries(entries);
  wipe(key);
  wipe(salt);
  entries.clear();
}

VaultEnv default_vault_env(platform::Shell* shell, const fs::path& config) {
  VaultEnv env;
  env.config_dir = [config]() -> Result<fs::path> { return config; };
  env.now_ms = [] {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  };
  env.load_prefs = [config] {
    // Read afresh on every use, so a saved change counts at the next tick.
    AppPrefs p = prefs::load_prefs(config);
    return VaultPrefs{p.vaultLockMinutes, p.vaultClipClear};
  };
  env.shell = shell;
  return env;
}

VaultCore::VaultCore(VaultEnv env) : env_(std::move(env)) {
  if (!env_.idle_ms)
    env_.idle_ms = [] {
      auto d = std::chrono::steady_clock::now().time_since_epoch();
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
}

VaultCore::~VaultCore() { stop_vault_autolock(); }

void VaultCore::stop_vault_autolock() { (void)autolock_thread_.stop_and_join(platform::LoopThread::kDestroyWait); }

std::uint64_t VaultCore::activity_now() const { return std::max<std::uint64_t>(env_.idle_ms(), 1); }

void VaultCore::notify_vault_page(std::string_view hook) {
  // Before the panel is built there is no page to tell.
  platform::eval_in_window(env_.shell, platform::ScriptWindow::Vault, platform::page_hook_call(hook));
}

void VaultCore::store(UnlockedVault v) {
  std::lock_guard lock(state_mu_);
  entries_changed();
  state_.reset();  // the replaced vault wipes itself
  state_.emplace(std::move(v));
  // A new vault in the slot: no form of the old one is waited for.
  form_pending_.store(false);
  form_ask_at_.store(0);
}

namespace {
// Times in ms of the idle clock; 0 for `last`: no activity (locked).
bool idle_expired(std::uint64_t now, std::uint64_t last, std::uint32_t minutes) {
  if (minutes == 0 || last == 0) return false;
  std::uint64_t idle = now >= last ? now - last : 0;
  return idle >= std::uint64_t(minutes) * 60 * 1000;
}
}  // namespace

Status VaultCore::vault_touch() {
  VaultPrefs prefs = env_.load_prefs();
  const std::uint64_t now = activity_now();
  if (idle_expired(now, last_activity_.load(), prefs.lock_minutes)) {
    // The idle time has run out: the lock is due. An entry being typed is
    // saved first: the page is asked once, and the calls it makes for that
    // (and any other) pass for the short wait without counting as activity;
    // after it, the vault locks.
    std::uint64_t asked = form_ask_at_.load();
    if (asked == 0 && form_pending_.load()) asked = ask_page_to_save_form(now);
    if (asked == 0 || (now >= asked && now - asked >= kFormSaveWaitMs)) {
      lock_vault();
      return err(tr("已锁定"));
    }
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    return {};
  }
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
  }
  last_activity_.store(now);
  return {};
}

Status VaultCore::vault_touch_form(bool form_pending) {
  // Told before the gate: a gate that finds the lock due with this form
  // pending asks for its save.
  form_pending_.store(form_pending);
  return vault_touch();
}

std::uint64_t VaultCore::ask_page_to_save_form(std::uint64_t now) {
  std::uint64_t asked = 0;
  if (!form_ask_at_.compare_exchange_strong(asked, now)) return asked;  // asked already
  notify_vault_page(kVaultSaveFormHook);
  return now;
}

void VaultCore::lock_vault() {
  bool was_unlocked = false;
  {
    std::lock_guard lock(state_mu_);
    if (state_) {
      was_unlocked = true;
      entries_changed();
      state_.reset();  // wipes entries, key and salt before the memory goes back
    }
  }
  last_activity_.store(0);
  form_pending_.store(false);
  form_ask_at_.store(0);
  if (!was_unlocked) return;
  if (env_.clip_restore) env_.clip_restore();
  notify_vault_page(kVaultLockedHook);
}

std::chrono::milliseconds VaultCore::autolock_tick() {
  constexpr std::chrono::milliseconds period = std::chrono::seconds(kAutolockPeriodSecs);
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return period;
  }
  VaultPrefs prefs = env_.load_prefs();
  const std::uint64_t now = activity_now();
  if (!idle_expired(now, last_activity_.load(), prefs.lock_minutes)) {
    // Used again (or never idle): a question about the form is void.
    form_ask_at_.store(0);
    return period;
  }
  std::uint64_t asked = form_ask_at_.load();
  if (asked == 0 && form_pending_.load()) asked = ask_page_to_save_form(now);
  if (asked != 0 && (now < asked || now - asked < kFormSaveWaitMs)) return std::chrono::seconds(1);
  lock_vault();
  return period;
}

Status VaultCore::start_vault_autolock() {
  Status s = autolock_thread_.start("dock-vault-lock", [this](const platform::StopToken& stop) {
    std::chrono::milliseconds wait = std::chrono::seconds(kAutolockPeriodSecs);
    while (!stop.wait_for(wait)) wait = autolock_tick();
  });
  if (!s.ok()) return err("failed to spawn thread");
  return {};
}

namespace {
// Group tabs: trimmed, empty ones left out, ordered by their lower-case
// form (stable), each distinct text once at its first place.
std::vector<std::string> group_names(const EntryList& entries) {
  // Each distinct text once, at its first place, before anything is
  // lower-cased or sorted: a vault of a million entries has a few groups,
  // and this runs on the main thread under the slot's lock. Sorting the
  // distinct texts stably gives the order a stable sort of every entry's
  // group would.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> distinct;
  for (const Entry& e : entries) {
    std::string_view g = text::trim(view(e.group));
    if (!g.empty() && seen.insert(g).second) distinct.push_back(g);
  }
  struct G {
    std::string lower, text;
  };
  std::vector<G> gs;
  gs.reserve(distinct.size());
  for (std::string_view g : distinct) gs.push_back({lower_unicode(g), std::string(g)});
  std::stable_sort(gs.begin(), gs.end(), [](const G& a, const G& b) { return a.lower < b.lower; });
  std::vector<std::string> out;
  out.reserve(gs.size());
  for (G& g : gs) out.push_back(std::move(g.text));
  return out;
}
}  // namespace

VaultStatus VaultCore::vault_state() {
  VaultPrefs prefs = env_.load_prefs();
  VaultStatus s;
  s.lock_minutes = prefs.lock_minutes;
  s.clip_clear = prefs.clip_clear;
  std::lock_guard lock(state_mu_);
  if (state_) {
    s.locked = false;
    s.count = state_->entries.size();
    s.groups = group_names(state_->entries);
  }
  // Only a file that is certainly not there counts as missing; one that
  // cannot be looked at shows as present, so the page offers to unlock it
  // (which then names the failure) and never to create a new vault over it.
  auto path = vault_path();
  if (path.ok()) {
    struct stat st {};
    s.exists = ::stat(path->c_str(), &st) == 0 || errno != ENOENT;
  }
  return s;
}

std::string vault_status_json(const VaultStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();  // members in the page's order
  j["exists"] = s.exists;
  j["locked"] = s.locked;
  j["count"] = s.count;
  j["groups"] = s.groups;
  j["lockMinutes"] = s.lock_minutes;
  j["clipClear"] = s.clip_clear;
  return j.dump();
}

Status VaultCore::vault_unlock(std::string_view password) {
  {
    std::lock_guard lock(state_mu_);
    if (state_) {
      last_activity_.store(activity_now());
      return {};
    }
  }
  Result<OpenedVault> opened = err("");
  try {
    opened = unlock_vault(password);
  } catch (const std::exception&) {
    return err(tr("派生根密钥失败"));
  }
  if (!opened.ok()) return std::move(opened).take_error();
  auto salt = base64_decode(opened->header.salt);
  if (!salt.ok()) {
    wipe(opened->key);
    wipe_vault_entries(opened->entries);
    return err(tr("口令库文件已损坏"));
  }
  UnlockedVault v;
  v.salt = std::move(*salt);
  v.entries = std::move(opened->entries);
  v.key = std::move(opened->key);
  v.m_cost = opened->header.m_cost;
  v.t_cost = opened->header.t_cost;
  v.p_cost = opened->header.p_cost;
  v.base = VaultBase{updated_by_id(v.entries), opened->stamp};
  {
    // Not in the middle of a save, which expects the session it began with.
    std::lock_guard save_lock(save_mu_);
    store(std::move(v));
  }
  last_activity_.store(activity_now());
  notify_vault_page(kVaultChangedHook);
  return {};
}

Status VaultCore::vault_create(std::string_view password, std::string_view confirm) {
  if (password != confirm) return err(tr("两次输入的密码不一致"));
  if (text::utf8_count(password) < kMinPasswordChars)
    return err(tr_fmt("主密码至少要 {min} 位", {{"min", std::to_string(kMinPasswordChars)}}));
  TAVIX_ASSIGN_OR_RETURN(existing, read_vault_file());
  if (existing) return err(tr("口令库已经存在"));
  SecretBytes salt = random_bytes(kSaltLen);
  Result<SecretBytes> key = err("");
  try {
    key = derive_vault_key(password, salt, kNewMCost, kNewTCost, kNewPCost);
  } catch (const std::exception&) {
    return err(tr("派生根密钥失败"));
  }
  if (!key.ok()) return std::move(key).take_error();
  {
    auto turn = begin_save_turn();
    if (!turn.ok()) {
      wipe(*key);
      return std::move(turn).take_error();
    }
    // Another instance may have made a vault while the key was derived:
    // never written over, whatever it holds.
    auto again = read_vault_file();
    if (!again.ok() || *again) {
      wipe(*key);
      return again.ok() ? err(tr("口令库已经存在")) : std::move(again).take_error();
    }
    UnlockedVault v;
    v.salt = std::move(salt);
    v.key = std::move(*key);
    v.m_cost = kNewMCost;
    v.t_cost = kNewTCost;
    v.p_cost = kNewPCost;
    store(std::move(v));
    last_activity_.store(activity_now());
    TAVIX_TRY(seal_and_write(*turn));
  }
  notify_vault_page(kVaultChangedHook);
  return {};
}

Status VaultCore::vault_change_password(std::string_view old_pw, std::string_view new_pw,
                                        std::string_view confirm) {
  if (new_pw != confirm) return err(tr("两次输入的密码不一致"));
  if (text::utf8_count(new_pw) < kMinPasswordChars)
    return err(tr_fmt("主密码至少要 {min} 位", {{"min", std::to_string(kMinPasswordChars)}}));
  TAVIX_TRY(vault_touch());
  try {
    return change_password_core(old_pw, new_pw);
  } catch (const std::exception&) {
    return err(tr("派生根密钥失败"));
  }
}

Status VaultCore::change_password_core(std::string_view old_pw, std::string_view new_pw) {
  // The whole change is one save: no other instance writes between the
  // check of the old password and the file sealed with the new one.
  TAVIX_ASSIGN_OR_RETURN(turn, begin_save_turn());
  {
    // The old password is checked against the file, not the key in memory.
    TAVIX_ASSIGN_OR_RETURN(opened, unlock_vault(old_pw));
    wipe(opened.key);
    std::lock_guard lock(state_mu_);
    if (!state_) {
      wipe_vault_entries(opened.entries);
      return err(tr("已锁定"));
    }
    // What another instance wrote since is taken in now: after this the
    // file's key is gone from memory and its entries could not be read.
    if (opened.stamp != state_->base.stamp) take_in_locked(opened.entries, opened.stamp);
    wipe_vault_entries(opened.entries);
  }
  SecretBytes salt = random_bytes(kSaltLen);
  TAVIX_ASSIGN_OR_RETURN(key, derive_vault_key(new_pw, salt, kNewMCost, kNewTCost, kNewPCost));
  {
    std::lock_guard lock(state_mu_);
    if (!state_) {
      wipe(key);
      return err(tr("已锁定"));
    }
    wipe(state_->key);
    wipe(state_->salt);
    state_->key = std::move(key);
    state_->salt = std::move(salt);
    state_->m_cost = kNewMCost;
    state_->t_cost = kNewTCost;
    state_->p_cost = kNewPCost;
  }
  return seal_and_write(turn);
}

}  // namespace tavix::vault
