/*
 * Reads and writes two JSON files in the configuration folder, the dock's placement and the
 * remembered window geometry. Loads go through parse_file and fall back to defaults; saves go
 * through write_record, which looks at the file on disk before replacing it. The geometry map is
 * changed by load, edit and write under the caller's or the store's lock, so that concurrent
 * changes are not lost.
 */
#include "store/window_state.h"

#include <mutex>
#include <optional>

#include "core/fileio.h"
#include "core/log.h"
#include "core/ranked_mutex.h"
#include "json/strict.h"
#include "store/item_norm.h"
#include "store/item_store.h"

namespace tavix::store {
namespace fs = std::filesystem;
namespace {


// Tells a missing file from an unreadable one in the error text only; both loaders below turn
// either into defaults. A leading byte-order mark is skipped, so a file saved by an editor that
// adds one still loads.
template <class T>
Result<T> parse_file(const fs::path& path) {
  FileRead r = read_file(path);
  if (r.status != ReadStatus::Ok) return err(r.status == ReadStatus::NotFound ? "not found" : r.error);
  std::string_view text = r.bytes;
  text = json::strip_one_bom(text);
  return read_json_text<T>(text);
}

// Before a write replaces `path`: keeps a file that exists but does not parse.
// A damaged file that cannot be kept aside is not overwritten.
template <class T>
Status keep_aside_if_damaged(const fs::path& path) {
  // A file that exists but cannot be read takes the same path as one that does not parse, with the
  // read error as the reason.
  FileRead r = read_file(path);
  if (r.status == ReadStatus::NotFound) return {};
  std::string_view text = r.bytes;
  text = json::strip_one_bom(text);
  auto parsed = r.status == ReadStatus::Ok ? read_json_text<T>(text) : Result<T>(Error{r.error});
  if (!parsed.ok() && !keep_aside_bad(path, "store", parsed.error()))
    return err("cannot keep the damaged " + path.filename().string() + " aside; not overwriting it");
  return {};
}

// T must be the type this file normally holds: the check parses the old content as T, so a wrong T
// would set a good file aside. The check has to come before the write, which destroys the
// evidence.
template <class T>
Status write_record(const fs::path& path, const T& value) {
  TAVIX_TRY(keep_aside_if_damaged<T>(path));
  return write_file_atomic(path, write_pretty(value));
}

}  // namespace

fs::path settings_path(const fs::path& dir) { return dir / "settings.json"; }
fs::path window_state_path(const fs::path& dir) { return dir / "window_state.json"; }

DockSettings load_dock_settings(const fs::path& dir) {
  auto r = parse_file<DockSettings>(settings_path(dir));
  return r.ok() ? std::move(r).value() : DockSettings{};
}

Status save_dock_settings(const fs::path& dir, const DockSettings& s) {
  return write_record(settings_path(dir), s);
}

WindowStates load_window_states(const fs::path& dir) {
  auto r = parse_file<WindowStates>(window_state_path(dir));
  return r.ok() ? std::move(r).value() : WindowStates{};
}

Status merge_window_states(const fs::path& dir, RankedMutex& lock,
                           const std::vector<std::pair<std::string, SavedGeom>>& pairs) {
  if (pairs.empty()) return {};
  // Taken before the load: two merges that both read the old map would otherwise each write it
  // back without the other's pairs. Keys not named in the pairs keep their geometry.
  std::lock_guard lk(lock);
  WindowStates map = load_window_states(dir);
  for (const auto& [key, geom] : pairs) map[key] = geom;
  return write_record(window_state_path(dir), map);
}

void migrate_window_states(const fs::path& dir, ItemStore& store, AppState& st) {
  // A cheap look without the lock, so a folder with no remembered windows does not load the item
  // list at all.
  if (load_window_states(dir).empty()) return;
  (void)store.ensure_items_loaded(st);
  // A copy taken before the lock below, so the item state is not consulted while the window states
  // are held. The load's status is ignored, and the loop works on whatever list the state has.
  std::vector<Item> items = st.items();

  std::lock_guard lk(store.window_states_lock());
  WindowStates map = load_window_states(dir);  // again, under the lock
  size_t moved = 0;
  for (const auto& it : items) {
    auto address = normalize_url(it.url);
    if (!address.ok()) continue;
    auto found = map.find(*address);
    if (found == map.end()) continue;
    // Copied out first, because the erase invalidates the iterator. An entry under the address of
    // item "7" ends up under "item:7". When two items share an address, the first in the list
    // takes the geometry and the second finds nothing.
    SavedGeom geom = found->second;
    map.erase(found);
    map["item:" + it.id] = geom;
    ++moved;
  }
  // The usual case once the entries have been refiled: nothing matches an address, so the file is
  // not rewritten.
  if (moved == 0) return;
  Status saved = write_record(window_state_path(dir), map);
  if (!saved.ok()) log_line("store", "window-state migration failed: " + saved.error());
  log_line("store", "window state: refiled " + std::to_string(moved) + " entr(ies) under their icons");
}

}  // namespace tavix::store
