// Where things are on the screen across runs: the dock's edge and monitor
// (settings.json) and the remembered geometry of site windows
// (window_state.json), in the configuration folder `dir`.
//
// Threads: safe from any thread. Each file has its own lock around every
// write (and around the read-modify-write of a merge); writes are atomic and
// a file on disk that does not parse is kept aside as "<name>.bad" before
// anything replaces it. Readers take no lock: they see the old or the new file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "records/dock.h"
#include "store/app_state.h"

namespace tavix::store {

class ItemStore;

std::filesystem::path settings_path(const std::filesystem::path& dir);
std::filesystem::path window_state_path(const std::filesystem::path& dir);

// The stored placement, or the defaults (right edge, monitor 0, no bounds)
// when the file is missing, unreadable or invalid. Never fails.
DockSettings load_dock_settings(const std::filesystem::path& dir);
// One whole-file write (atomic); the file's owner, the dock's placement,
// serialises its writes with a lock of its own.
Status save_dock_settings(const std::filesystem::path& dir, const DockSettings& s);

// The stored map, or an empty one. Never fails.
WindowStates load_window_states(const std::filesystem::path& dir);
// Inserts the pairs in order (a later pair of the same key wins) and writes
// the map; an empty list touches nothing. The write takes `lock`, the file's
// owner's: the item store's window_states_lock() in the program.
Status merge_window_states(const std::filesystem::path& dir, RankedMutex& lock,
                           const std::vector<std::pair<std::string, SavedGeom>>& pairs);

// Moves geometry that older versions keyed by an item's normalised address
// under "item:{id}", under the store's window_states_lock(). Logs what it
// did under "[store]".
void migrate_window_states(const std::filesystem::path& dir, ItemStore& store, AppState& st);

}  // namespace tavix::store
