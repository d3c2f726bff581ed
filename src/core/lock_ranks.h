// The program's one lock order. A thread may only take a ranked lock whose
// rank is higher than that of every ranked lock it already holds, so two
// locks that are ever held together are always taken in the order of this
// table and no cycle can form. RankedMutex checks it (core/ranked_mutex.h).
//
// Every lock that is held while another is taken, and every lock that
// serialises the read-modify-write of a file, has a row here. A lock that
// guards one small record and under which nothing else is ever locked may
// stay a plain std::mutex.
//
// The nestings this order allows and the code relies on:
//   market install -> (everything an item store edit takes)
//   sync apply -> items_loaded -> items file -> items -> history
//                                       (apply_sync_state, ItemStore edits)
//   sync apply -> icons.json, sync.json (apply_sync_state)
//   items -> edit target                (AppState::edit_target_item)
//   edit target -> edit view -> edit prefill, clip target -> clip kind
//   vault save -> vault state           (VaultCore::save_vault)
//   clip json write -> clip history     (a ClipHistory change in its turn)
//   clip json write -> clip thumb cache (entries the turn removed lose their thumbnails)
//   media scan -> media cache           (MediaLibrary::media_scan swapping in a scan)
//   phone clients -> phone writer       (the phone server's stop shutting every row)
//   any lock -> log sink                (log lines written under a lock)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tavix {

enum class LockRank : std::uint8_t {
  // The market: one install of a catalogue entry at a time, held across the
  // item store's save (so two installs of one slug add one item).
  MarketInstall,

  // Serialises applying a peer's state to one item store (the store's own
  // lock): held across a whole apply, which loads, replaces and saves the
  // items and writes icons.json and sync.json.
  SyncApply,

  // AppState: the items-loaded flag; held while the first user reads
  // items.json, so two first users cause one load.
  AppItemsLoaded,
  // ItemStore: items.json (load, seed, save from a copy of the list).
  ItemsFile,
  // AppState: the items list.
  AppItems,
  // The undo history; edits push under the items lock.
  History,
  // AppState: the editor hand-over (written together, in this order).
  AppEditTarget,
  AppEditView,
  AppEditPrefill,
  // AppState: the clip editor hand-over (written together, in this order).
  AppClipTarget,
  AppClipKind,
  // AppState: single values.
  AppSettingsView,
  AppMenuRows,
  AppCtxPayload,

  // The clipboard history: one change of clipboard.json at a time (a turn,
  // with the file lock that another instance takes too), taken before the
  // history lock; the history list itself (also held while a stored entry's
  // files are written). The thumbnail cache is taken under a turn only to
  // drop the entries it removed, never together with the list.
  ClipJsonWrite,
  ClipHistory,
  ClipThumbCache,

  // File locks taken with no other lock held, or under the sync apply.
  IconsFile,       // icons.json
  SyncMetaFile,    // sync.json
  PrefsFile,       // prefs.json (every read-modify-write)
  SettingsFile,    // settings.json (the dock placement's own)
  WindowStateFile, // window_state.json (the item store's own)

  // The icon feature: the phone variants (phoneicons.json and its files,
  // one store at a time) and the two answer memos (one look-up each).
  PhoneIcons,
  IconDataMemo,
  SiteIconMemo,

  // VaultCore: one save at a time, then the unlocked state for its snapshot.
  VaultSave,
  VaultState,

  // The panels: look-up-or-build of a panel window, held by the thread that
  // asked while the main thread builds (the main thread never takes it).
  PanelBuild,

  // The item runs' table; only output buffers (plain, innermost) are
  // locked under it.
  RunTable,

  // The file search's favourites: the list and every write of
  // favorites.json (nothing else is locked under it but the log).
  Favorites,

  // The media library: one scan at a time, then the scan cache, which a
  // scan takes only to swap in its finished result.
  MediaScan,
  MediaCache,

  // The phone channel: the pages' list of phones (one look at the table and
  // its push at a time, so the pages get the lists in the table's order),
  // the table of connected phones, then one phone's writer (the server's
  // stop shuts each row's socket under both; nothing takes the table while
  // it holds a writer).
  PhoneListPush,
  PhoneClients,
  PhoneWriter,

  // The log sink: any code may log while holding any lock, so it is last.
  LogSink,

  Count
};

// The names used in the message of a broken order, one per row above.
inline constexpr std::string_view kLockRankNames[] = {
    "market install",
    "sync apply",   "items loaded", "items file",   "items",        "history",          "edit target",
    "edit view",    "edit prefill", "clip target",  "clip kind",    "settings view",    "menu rows",
    "ctx payload",  "clip json write", "clip history", "clip thumb cache", "icons file", "sync meta file",
    "prefs file",   "settings file", "window state file",
    "phone icons",  "icon data memo", "site icon memo",
    "vault save",   "vault state",  "panel build",  "run table",    "favorites",
    "media scan",   "media cache",
    "phone list push", "phone clients", "phone writer",
    "log sink",
};
static_assert(std::size(kLockRankNames) == static_cast<std::size_t>(LockRank::Count),
              "every lock rank has a name");

constexpr std::string_view lock_rank_name(LockRank r) {
  auto i = static_cast<std::size_t>(r);
  return i < std::size(kLockRankNames) ? kLockRankNames[i] : std::string_view("?");
}

}  // namespace tavix
