// sync.json: the small record tying the dock page's sync client to the
// native side (status, server revision, when the items last changed here and
// when they were last exchanged), plus the time stamps and the machine name
// the sync needs.
//
// Threads: safe from any thread. Every read-modify-write of sync.json holds
// one process-wide lock (update_sync_meta), so a status report from the page
// and a local stamp never lose each other's fields. Writes are atomic, so a
// plain read (no lock) sees the old or the new file. A file that does not
// parse reads as the defaults and is kept aside as sync.json.bad before the
// next write replaces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "records/sync.h"

namespace tavix::sync {

std::filesystem::path sync_path(const std::filesystem::path& dir);

// The stored record, or all defaults. Never fails.
SyncMeta load_sync_meta(const std::filesystem::path& dir);

// Runs fn on the stored record under `lock` and writes the result; gives the
// record as written (a failed write is ignored, as for every caller of this
// file). `lock` is the file's owner's: in the program, the item store's
// sync_meta_lock(), so programs on other folders never wait for it.
SyncMeta update_sync_meta(const std::filesystem::path& dir, RankedMutex& lock,
                          const std::function<void(SyncMeta&)>& fn);

// "YYYY-MM-DDTHH:MM:SS+00:00" for seconds since the epoch; "" before 1970.
std::string format_rfc3339(std::int64_t secs);
std::string now_rfc3339();

// The local "updatedAt": the stored stamp, else the modification time of
// items.json, else "".
std::string sync_updated_at(const std::filesystem::path& dir);

// `get_sync_meta`: the stored record with "updatedAt" from sync_updated_at,
// except that a machine that has never exchanged state with the server
// (no stored "updatedAt" and no "lastSyncAt") answers "" so that it never
// looks newer than the server.
SyncMeta get_sync_meta(const std::filesystem::path& dir);

struct SyncMetaPatch {
  std::optional<std::string> status, error, lastSyncAt;
  std::optional<std::int64_t> serverRev, peers;
};
// `set_sync_meta`: replaces the fields that are present; gives the record as saved.
SyncMeta set_sync_meta(const std::filesystem::path& dir, RankedMutex& lock, const SyncMetaPatch& patch);

// Stamps "updatedAt" with now when a sync key is set; never fails.
void touch_sync_meta(const std::filesystem::path& dir, RankedMutex& lock, std::string_view sync_key);

// The name this machine announces: `computer_name` (the user's
// COMPUTERNAME, read by the program) when set (trimmed; blank gives
// "TavixDock"), else the host name, else "TavixDock".
std::string device_name(const std::optional<std::string>& computer_name);

}  // namespace tavix::sync
