// The dock's items: the ordered list in AppState, its file items.json (with
// two seed items when the file does not exist yet), the edits the pages and
// the agent make, and undo.
//
// Threads: every method is safe from any thread. Locks, always in this
// order: AppState's items_loaded -> this store's file lock -> the advisory
// lock on items.json.lock -> AppState's items lock -> the history lock. An edit changes the list and pushes its
// undo entry under the items lock, so the history order is the edit order;
// the file is written after the items lock is released, under the file
// lock, from a copy taken inside it, so the last save writes the newest list.
// The events run on the calling thread with no lock held.
//
// Processes: a second instance on the same folder is allowed. Each edit is
// one read-modify-write under the advisory lock, and when the other process
// replaced items.json since this one last read or wrote it, the list is read
// again before the edit applies, so neither loses the other's saved edits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileio.h"
#include "core/ranked_mutex.h"
#include "core/result.h"
#include "history/history.h"
#include "records/item.h"
#include "records/item_events.h"
#include "store/app_state.h"

namespace tavix::platform {
class Shell;
}

namespace tavix::store {

class ConfirmedRuns;

struct StoreOptions {
  std::filesystem::path config_dir;              // the folder of items.json
  History* history = nullptr;                    // unset: a history of the store's own
  const ItemEvents* events = nullptr;    // who hears of changes; unset: nobody
  bool fsync = true;  // flush items.json to disk before it replaces the old file
  // Nanoseconds since the Unix epoch (negative before it); unset: system clock.
  std::function<std::int64_t()> now_ns;
  // What the user agreed to run on this machine; a saved item's runnable
  // fields become the user's own. Unset: nothing is recorded.
  ConfirmedRuns* confirmed = nullptr;
};

// What one call works on.
struct Ctx {
  AppState& state;
  platform::Shell* shell = nullptr;  // nullptr: nothing to tell the pages
};

// The two items of a new installation.
Item seed_item(std::string id, std::string name, std::string url, std::string color);
std::vector<Item> seed_items();
// True when the list holds an item that is not one of the seeds: something
// the user made on this machine.
bool holds_more_than_seeds(const std::vector<Item>& items);

class ItemStore {
 public:
  explicit ItemStore(StoreOptions opts = {});
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;

  std::filesystem::path config_dir() const;
  std::filesystem::path items_path() const;

  // Loads items.json once (seeds when it does not exist). An unreadable file
  // is an error and nothing is written; a file that does not parse gives an
  // empty list and is kept aside as items.json.bad before the next save.
  Status ensure_items_loaded(AppState& st);
  Status save_items(AppState& st);
  std::optional<Item> find_item(AppState& st, std::string_view id);
  Result<std::vector<Item>> list_items(AppState& st);

  // Tells the phones and the pages that the list changed; never fails.
  void broadcast(platform::Shell* shell) const;

  // The edits. Each reloads items.json when another process changed it,
  // records the list as it was under a label, writes items.json and then
  // tells the listeners and the pages.
  Result<std::string> upsert_item(const Ctx& c, Item item, Actor actor);
  Status remove_item(const Ctx& c, std::string_view id, Actor actor);
  Status set_hidden(const Ctx& c, std::string_view id, bool hidden, Actor actor);
  Status reorder_item_list(const Ctx& c, const std::vector<std::string>& ids, Actor actor);
  // The size word a site window's preset gives its item; no undo entry and
  // no save when the item already has it.
  Status set_size(const Ctx& c, std::string_view id, std::string_view size, Actor actor);

  // Restores the newest history entry; gives "已撤销：{label}".
  Result<std::string> undo_last(const Ctx& c);

  // Replaces the whole list and forgets the undo history, in one step under
  // the items lock (a synchronised state must not be undone into another
  // machine's changes). Gives the list that was replaced. Does not save;
  // save_items then writes it without reading the file first. swapped, when
  // given, runs under the items lock right after the swap: a page told of
  // the new list from there is told before any later edit's broadcast.
  std::vector<Item> replace_all(AppState& st, std::vector<Item> items, const std::function<void()>& swapped = {});

  History& history() const { return *history_; }
  const ItemEvents& events() const;

  // Held across a whole apply of a peer's state to this store (sync's
  // apply_sync_state), so two applies to one store never interleave while
  // stores on other folders go their own way.
  RankedMutex& peer_apply_lock() { return apply_mu_; }
  // window_state.json beside items.json, the remembered geometry of the
  // items' windows: every read-modify-write of it (the site windows, the
  // start-up re-keying) takes this.
  RankedMutex& window_states_lock() { return window_state_mu_; }
  // sync.json beside items.json, these items' sync state: its
  // read-modify-writes (the sync commands, a peer's apply, the stamp after
  // an edit) take this.
  RankedMutex& sync_meta_lock() { return sync_meta_mu_; }

 private:
  // Held across one read-modify-write of items.json: this process's file
  // lock, then the advisory lock that another instance takes too.
  struct Turn {
    std::unique_lock<RankedMutex> mu;
    FileLock lock;
    void end() {
      lock.release();
      if (mu.owns_lock()) mu.unlock();
    }
  };
  // What a reload took over from another process; told after the turn.
  struct Reloaded {
    std::vector<std::string> gone;
    std::vector<Item> saved;
  };
  Turn begin_turn();
  // In a turn: reads items.json again when another process replaced it
  // since this one last read or wrote it. The undo history is dropped then:
  // its lists lack the other's items, and an undo would delete them.
  Status refresh_locked(AppState& st, Reloaded& seen);
  // Runs f in a turn after the refresh, then tells what the reload changed.
  template <typename F>
  auto in_turn(AppState& st, F&& f) -> decltype(f());
  void announce(const Reloaded& seen) const;
  Status save_locked(AppState& st);              // in a turn
  Result<std::vector<Item>> load_or_seed();
  Status write_locked(const std::string& text);  // in a turn
  Result<std::string> new_id(const std::vector<Item>& items);  // items lock held
  void after_change(const Ctx& c) const;
  // One item's field, by id, in a turn: change tells whether it changed the
  // item; when none did there is no undo entry, no save and no broadcast.
  // label gives the undo label from the item's name.
  Status edit_item(const Ctx& c, std::string_view id, Actor actor, const std::function<bool(Item&)>& change,
                   const std::function<std::string(const std::string& name)>& label);

  StoreOptions opts_;
  std::unique_ptr<History> own_history_;
  History* history_;
  RankedMutex apply_mu_{LockRank::SyncApply};
  RankedMutex file_mu_{LockRank::ItemsFile};
  RankedMutex window_state_mu_{LockRank::WindowStateFile};
  RankedMutex sync_meta_mu_{LockRank::SyncMetaFile};
  std::optional<std::string> bad_reason_;  // items.json did not parse (file lock)
  std::optional<FileStamp> stamp_;         // the version the list reflects (file lock)
  std::atomic<std::int64_t> last_id_{0};   // the newest id handed out
};

}  // namespace tavix::store
