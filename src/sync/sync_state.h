// The native side of item and icon synchronisation: the snapshot the dock
// page's sync client sends to the server, the apply of a state the server
// sent, and the hand-over of push/pull requests to the dock page.
//
// Threads: get_sync_state and apply_sync_state run on worker threads; one
// apply lock is held across all steps of an apply, so two applies never
// interleave. sync_command runs on the main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "records/item.h"
#include "store/item_store.h"

namespace tavix::platform {
class Shell;
}

namespace tavix::sync {

struct SyncSnapshot {
  std::vector<Item> items;
  nlohmann::json icons;
  std::map<std::string, std::string> blobs;  // hash -> base64
  std::string updatedAt;
  std::string device;
};
// Compact JSON text, members in declaration order.
std::string to_json_text(const SyncSnapshot& s);

struct ApplyInput {
  std::vector<Item> items;
  nlohmann::json icons;  // any value; only an icon index is stored
  std::vector<std::pair<std::string, std::string>> blobs;  // hash -> base64
  std::string updatedAt;
};

struct ApplyResult {
  std::size_t items = 0;    // items now stored
  std::size_t blobs = 0;    // icon files stored (written, or already holding the bytes)
  std::size_t dropped = 0;  // blobs refused
};
std::string to_json_text(const ApplyResult& r);

// The snapshot a peer asks for; `device` is the name this machine announces
// (device_name).
Result<SyncSnapshot> get_sync_state(store::ItemStore& store, AppState& st, const std::vector<std::string>& need,
                                    std::string device);

// Stores a state from the server: icon files, icons.json (a value that is
// not an icon index keeps the local file and counts as dropped), the items
// (each normalised; one that fails is stored as received and logged),
// sync.json. On a machine that never synced and holds more than the seeds,
// items.json is first copied to items.json.presync (next free name). Items that
// vanished get their runs stopped and site windows closed; the undo history
// is cleared. The dock page is handed the new list as soon as it is swapped
// in, before items.json is written. Never announced as a local change.
// An icon file that already holds a blob's bytes is not written again.
Result<ApplyResult> apply_sync_state(store::ItemStore& store, const store::Ctx& c, ApplyInput in);

// Posts the script to the dock page; false when there is no dock window.
// Main thread (it looks the window up).
bool eval_in_dock(platform::Shell* shell, std::string script);

// "push" or "pull": asks the dock page's sync client to do it now.
Status sync_command(platform::Shell* shell, std::string_view what);

}  // namespace tavix::sync
