// prefs.json: where it lives, reading it, and the one way to change it.
//
// No reader keeps the preferences in memory: every reader calls
// load_prefs(), which reads the file afresh, so the next reader sees what
// any writer wrote. Only the parse is reused: a file whose bytes equal those
// last parsed from the same path gives that parse's record again; and
// load_prefs_shared() gives its last record again, unread, only while the
// system reports that nothing in the file's folder has changed since.
//
// Threads: every function is safe from any thread. All writers go through
// update_prefs(), which holds this file's in-process lock around reading the
// stored record, changing it, sanitising it and writing it back, so writers
// on different threads (pages, agent, phone) never undo each other's
// fields. It also takes the advisory lock on prefs.json.lock, so a second
// instance on the same folder reads what this one wrote before it changes
// its own field. Readers take no lock: each write replaces the file atomically
// (temp file, flush, rename), so a reader sees the old or the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "records/prefs.h"

namespace tavix::prefs {

// Every function takes the configuration folder that holds prefs.json.

// dir/"prefs.json".
std::filesystem::path prefs_path(const std::filesystem::path& dir);

// The stored record, sanitised; the defaults when the file is missing,
// unreadable or invalid (a leading byte-order mark is skipped). Never fails
// and never touches the file.
AppPrefs load_prefs(const std::filesystem::path& dir);

// The same record, shared rather than copied: for readers that look at one
// field on every request they answer (the media server's roots), where
// copying the whole record cost more than reading it. What it gives is what a
// read would give, but the file is not read again while the system reports
// no change in its folder since the last read (prefs_file.cpp says when).
std::shared_ptr<const AppPrefs> load_prefs_shared(const std::filesystem::path& dir);

// What the file holds, for writers and for checks.
struct StoredPrefs {
  enum class State { Missing, Ok, Bad };
  State state = State::Missing;
  AppPrefs prefs;      // sanitised when Ok; the defaults otherwise
  std::string reason;  // Bad: why it could not be read
  bool is_folder = false;
};
StoredPrefs read_stored_prefs(const std::filesystem::path& dir);

// The record as it was before a change and as it was written.
struct PrefsChange {
  AppPrefs old;
  AppPrefs now;
};

// Under the file's in-process lock: reads the stored record (the defaults when
// there is none), lets `change` edit it, sanitises it and writes the whole
// record atomically. A stored file that cannot be read is first kept aside
// as prefs.json.bad (logged under "[store]"). The error is the write's text;
// then nothing was written.
Result<PrefsChange> update_prefs(const std::filesystem::path& dir, const std::function<void(AppPrefs&)>& change);

// Replaces the whole stored record with `p` as given (the caller sanitises),
// under the same lock and with the same keeping aside.
Status write_prefs(const std::filesystem::path& dir, const AppPrefs& p);

}  // namespace tavix::prefs
