// The password vault in memory and on disk: the one slot that holds the
// unlocked vault, the activity clock, the file operations (open, seal,
// save), the lock lifecycle with auto-lock, and the entry and list commands.
//
// Threads and ownership:
// - The slot (`UnlockedVault` or empty = locked) is guarded by state_mu_,
//   held only for a lookup, a change or a snapshot; never across file
//   access, key derivation, page notification or the clipboard. The list
//   filter (vault_rows, on a worker) holds it for chunks of entries and
//   re-takes it between them.
// - save_mu_ serialises whole saves: snapshot, seal, write, flush and
//   rename happen under it, so saves land in the order their snapshots were
//   taken. It is always taken before state_mu_, never while holding it.
//   A save also holds the lock file vault.json.lock (flock), which another
//   instance of the program on the same folder takes for its saves, and
//   under it merges what that instance wrote since (vault_merge.h). A new
//   session is stored in the slot under save_mu_ too, so within one save
//   the slot holds the same session or none.
// - The activity time (on the monotonic idle clock) is an atomic read and
//   written outside both locks.
// - Every public method is safe from any thread. Key derivation runs inside
//   vault_unlock, vault_create and vault_change_password: callers run those
//   on the blocking pool, never on the main thread.
// - Page hooks are posted to the main thread through the Shell; nothing
//   here waits for them.
// - The auto-lock thread "dock-vault-lock" (a platform::LoopThread) sleeps
//   on its stop between ticks; stop_vault_autolock() (the exit) and the
//   destructor end it and wait for a tick under way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "platform/loop_thread.h"
#include "vault/entry.h"
#include "vault/import_export.h"
#include "vault/secure.h"
#include "vault/totp.h"
#include "vault/vault_file.h"
#include "vault/vault_merge.h"

namespace tavix::platform {
class Shell;
}

namespace tavix::vault {

// The two preferences the vault reads, afresh on every use.
struct VaultPrefs {
  std::uint32_t lock_minutes = 10;  // 0: never lock by itself
  std::uint32_t clip_clear = 30;    // seconds
};

// What the vault needs of the rest of the program. Tests replace the clock,
// the folder and the preferences; the program wires the real ones.
struct VaultEnv {
  std::function<Result<std::filesystem::path>()> config_dir;
  std::function<std::uint64_t()> now_ms;  // wall clock, ms since the epoch, 0 before it
  // A monotonic clock in ms (only differences count): the idle time of the
  // auto-lock, which a wall clock stepped back or forward must not stretch
  // or cut. Unset: the steady clock.
  std::function<std::uint64_t()> idle_ms;
  std::function<VaultPrefs()> load_prefs;
  platform::Shell* shell = nullptr;      // may be null: no page to notify
  std::function<void()> clip_restore;    // takes a copied secret off the clipboard; may be empty
  // Puts a text on the clipboard as the program's own write and gives the
  // sequence number it recorded; `armed` marks a secret that clipboard
  // managers must not keep. Called on the blocking pool; may wait for the
  // main thread. Unset: no clipboard, every copy fails.
  std::function<Result<std::uint32_t>(std::string_view text, bool armed)> clip_write;
  // Empties the clipboard only while it still holds the write `seq`;
  // whether it emptied. Called from timer tasks.
  std::function<Result<bool>(std::uint32_t seq)> clip_clear_if_seq;
  // Runs fn on a worker once the delay has passed (TaskRuntime::after).
  // Unset: fn runs at once on the calling thread.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after;
};

// The real environment: the program's configuration folder, the system clock and
// vaultLockMinutes / vaultClipClear from the stored preferences (load_prefs:
// sanitised, so clamped to 240 and 600; the defaults when there is no
// readable prefs.json).
VaultEnv default_vault_env(platform::Shell* shell, const std::filesystem::path& config);

// The unlocked vault. Destroying it wipes the entries and the key first.
struct UnlockedVault {
  SecretBytes salt;  // 16 raw bytes
  EntryList entries;
  SecretBytes key;   // 32 bytes
  std::uint32_t m_cost = 0, t_cost = 0, p_cost = 0;
  // vault.json as this session last read or wrote it: a save merges what
  // another instance wrote since against it.
  VaultBase base;

  UnlockedVault() = default;
  UnlockedVault(UnlockedVault&&) noexcept = default;
  UnlockedVault& operator=(UnlockedVault&&) noexcept = default;
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
  ~UnlockedVault() { wipe_all(); }
  void wipe_all();
};

// What a successful open of vault.json yields.
struct OpenedVault {
  EntryList entries;
  SecretBytes key;
  VaultFile header;
  std::optional<FileStamp> stamp;  // of the file read, taken before reading it
};

struct VaultStatus {
  bool exists = false;
  bool locked = true;
  std::uint64_t count = 0;
  std::vector<std::string> groups;
  std::uint32_t lock_minutes = 0;
  std::uint32_t clip_clear = 0;
};
std::string vault_status_json(const VaultStatus& s);

// One list row; carries no secret.
struct VaultRow {
  SecretString id, title, username, host, group;
  TagList tags;
  bool fav = false;
  bool has_totp = false;
  std::uint64_t updated = 0;
};
using RowList = std::vector<VaultRow, SecureAllocator<VaultRow>>;
SecretString vault_rows_json(const RowList& rows);

// One page of the list: how many entries match in all, and the rows from
// `offset` on, in list order.
struct RowPage {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  RowList rows;
};
// {"total":n,"offset":o,"rows":[...]}
SecretString vault_row_page_json(const RowPage& page);
// The most rows one page call answers: a screenful and some, never the
// whole of a large vault.
inline constexpr std::uint64_t kMaxRowPage = 500;

// The host shown for an address: the host of an absolute URL that has one,
// otherwise the text unchanged.
std::string entry_host(std::string_view url);

inline constexpr const char* kVaultChangedHook = "__vaultChanged";
inline constexpr const char* kVaultLockedHook = "__vaultLocked";
// Asks the page to save the entry being typed; the page then locks (or the
// auto-lock does after kFormSaveWaitMs).
inline constexpr const char* kVaultSaveFormHook = "__vaultSaveBeforeLock";
// How long an idle vault with an entry being typed waits for the page to
// save it before it locks anyway.
inline constexpr std::uint64_t kFormSaveWaitMs = 5000;
// Entries tested per hold of the slot's lock while the list is filtered: a
// vault of any size holds it for about a millisecond at a time.
inline constexpr std::size_t kRowsScanChunk = 4096;
inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::uint64_t kAutolockPeriodSecs = 15;

class VaultCore {
 public:
  explicit VaultCore(VaultEnv env);
  ~VaultCore();  // stops the auto-lock thread
  VaultCore(const VaultCore&) = delete;
  VaultCore& operator=(const VaultCore&) = delete;

  // ---- the file ----
  Result<std::filesystem::path> vault_path() const;
  // nullopt: no vault.json. Only "no such file" counts as absent; any other
  // failure to look at or read the file is an error, so no caller mistakes
  // an unreadable vault for a missing one.
  Result<std::optional<VaultFile>> read_vault_file() const;
  // Opens vault.json with the password. Takes no lock, touches no state.
  Result<OpenedVault> unlock_vault(std::string_view password) const;
  // Seals the slot's current contents into vault.json, after taking in
  // what another instance wrote since this session last read or wrote it
  // (merged by entry id, see vault_merge.h). Refuses, writing nothing, when
  // that file no longer opens with the session's key ("口令库文件已在别处改动，…")
  // and when the sealed file would pass kMaxVaultFileBytes.
  Status save_vault();

  // ---- the lifecycle ----
  // The idle clock's time of the last activity; 0 while locked.
  std::uint64_t last_activity() const { return last_activity_.load(); }
  // The gate. Once the idle time has run out it locks, except while the
  // page has been asked to save its form before the lock (then it lets the
  // call through without counting it as activity, for kFormSaveWaitMs).
  Status vault_touch();
  // The page's typing in the entry form: activity, and whether the form
  // holds edits not saved yet (the lock then asks the page to save them
  // first). Errors: the gate's.
  Status vault_touch_form(bool form_pending);
  bool form_pending() const { return form_pending_.load(); }
  void lock_vault();
  void notify_vault_page(std::string_view hook);
  // One pass of the auto-lock thread's loop. Returns the time to the next
  // pass: the period, or a second while the page saves its form.
  std::chrono::milliseconds autolock_tick();
  // Starts the thread that calls autolock_tick every 15 seconds.
  Status start_vault_autolock();
  // Ends that thread; waits at most LoopThread::kDestroyWait for a tick.
  void stop_vault_autolock();

  // ---- commands ----
  VaultStatus vault_state();
  Status vault_unlock(std::string_view password);
  Status vault_create(std::string_view password, std::string_view confirm);
  Status vault_change_password(std::string_view old_pw, std::string_view new_pw,
                               std::string_view confirm);
  void vault_lock() { lock_vault(); }

  Result<std::string> vault_save(const EntryInput& input);
  Status vault_delete(std::string_view id);
  Status vault_set_fav(std::string_view id, bool fav);
  Result<Entry> vault_get(std::string_view id);
  // Every matching row (the old whole answer).
  Result<RowList> vault_rows(std::string_view query, std::string_view group, bool fav_only);
  // The matching count and at most `limit` rows from `offset` on. The list
  // is filtered in chunks of kRowsScanChunk entries, the lock released in
  // between; a change of the entries meanwhile starts the filter again, so
  // an answer always reflects one state of the list.
  Result<RowPage> vault_rows_page(std::string_view query, std::string_view group, bool fav_only,
                                  std::uint64_t offset, std::uint64_t limit);

  // ---- copying secrets, one-time codes ----
  // What a copy puts on the clipboard, taken out under the lock.
  struct CopyPick {
    SecretString value;
    bool armed = false;  // a secret: cleared after vaultClipClear and on lock
  };
  // The gate, the lookup and the choice of value (the one-time code is
  // computed here). Errors: the gate's, "已锁定", "条目不存在",
  // "动态口令密钥不正确", "这一项是空的".
  Result<CopyPick> pick_copy(std::string_view id, std::string_view field);
  Result<CopyPick> pick_copy_field(std::string_view id, std::uint64_t index);
  // Writes the value (wiping it afterwards) and arms an armed copy with the
  // sequence number the write returned. Called on the blocking pool.
  Status put_copy(CopyPick& pick);
  // Arms the delayed clear of the armed copy whose write was `seq`.
  void spawn_clip_clear(std::uint32_t seq);
  // Takes back the last armed copy now (the clear on lock); voids every
  // pending delayed clear. Does nothing when no armed copy waits.
  void spawn_clip_restore();
  std::uint64_t clip_generation() const { return clip_gen_.load(); }
  std::uint32_t clip_armed_seq() const { return clip_seq_.load(); }
  // The entry's current one-time code. Errors: the gate's, "已锁定",
  // "条目不存在", "动态口令密钥不正确".
  Result<TotpCode> totp_now(std::string_view id);

  // ---- import and export ----
  // Reads the file and its records without the lock (a list reader on the
  // main thread never waits for a parse), merges under it, saves, tells
  // the page. Errors: the gate's, "已锁定", "读文件失败：{e}", the readers'
  // texts, save_vault's.
  Result<ImportResult> vault_import(const std::filesystem::path& path, bool replace);
  // The entries written to `path` as CSV. Errors: "导出会把密码写成明文，需要确认"
  // (before anything else), the gate's, "已锁定", "写文件失败：{e}".
  Result<std::uint64_t> vault_export_csv(const std::filesystem::path& path, bool confirm);

  // Runs fn(std::optional<UnlockedVault>&) under the slot's lock. For the
  // other vault features (copying, codes, import, export) and for tests.
  template <typename F>
  auto with_state(F&& fn) {
    std::lock_guard lock(state_mu_);
    ++entries_rev_;  // fn may change the entries
    return fn(state_);
  }

 private:
  std::uint64_t activity_now() const;  // never 0, which means "none"
  Status change_password_core(std::string_view old_pw, std::string_view new_pw);
  void store(UnlockedVault v);
  Status write_vault_bytes(const std::filesystem::path& path, std::string_view text);
  // read_vault_file, also giving the stamp of the file it read.
  Result<std::optional<VaultFile>> read_vault_file(std::optional<FileStamp>& stamp) const;

  // One save: save_mu_, then the lock file beside vault.json.
  struct SaveTurn {
    std::unique_lock<RankedMutex> mu;
    FileLock file;
    std::filesystem::path path;  // vault.json
  };
  Result<SaveTurn> begin_save_turn();
  // In a turn: takes what another instance wrote since this session last
  // read or wrote vault.json into the slot. Refuses (and changes nothing)
  // when the file no longer opens with the session's key.
  Status merge_from_disk(const SaveTurn& turn);
  // In a turn, with the slot's lock held: merges entries opened from the
  // file whose stamp is `stamp` into the slot.
  void take_in_locked(EntryList& disk, const std::optional<FileStamp>& stamp);
  // In a turn: seals the slot and writes vault.json.
  Status seal_and_write(const SaveTurn& turn);

  VaultEnv env_;
  RankedMutex state_mu_{LockRank::VaultState};
  std::optional<UnlockedVault> state_;
  // Counts changes of the entry list (any write to state_): a list filter
  // that released the lock between chunks starts again when it moved.
  // Every writer under state_mu_ bumps it (entries_changed()).
  std::uint64_t entries_rev_ = 0;
  void entries_changed() { ++entries_rev_; }  // under state_mu_
  std::atomic<std::uint64_t> last_activity_{0};
  // The page's entry form holds unsaved edits; and the idle-clock time at
  // which the page was asked to save them before the lock (0: not asked).
  std::atomic<bool> form_pending_{false};
  std::atomic<std::uint64_t> form_ask_at_{0};
  // Asks once per due lock; the time of the (first) asking.
  std::uint64_t ask_page_to_save_form(std::uint64_t now);
  RankedMutex save_mu_{LockRank::VaultSave};
  // The armed copy: never read under state_mu_ (see spawn_clip_clear).
  std::atomic<std::uint64_t> clip_gen_{0};
  std::atomic<std::uint32_t> clip_seq_{0};

  platform::LoopThread autolock_thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::vault
