// Two instances of the program on one vault.json: what each instance
// remembers of the file it last read or wrote, and how a save takes in what
// another instance wrote since, entry by entry.
//
// Threads: plain functions on the caller's data; the vault core calls them
// under its save turn and the slot's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/fileio.h"
#include "vault/entry.h"

namespace tavix::vault {

// Each entry's `updated` by id, as vault.json held them.
using UpdatedById = std::unordered_map<std::string, std::uint64_t>;

// The file as this session last read or wrote it. No stamp: this session
// has not seen a vault.json of its own (a new vault whose first write has
// not happened yet).
struct VaultBase {
  UpdatedById updated;
  std::optional<FileStamp> stamp;
};

UpdatedById updated_by_id(const EntryList& entries);

// Merges `disk` (what vault.json holds now) into `mine` (the session's list)
// against `base` (what the file held when this session last read or wrote
// it). By id:
// - in both lists: the side that changed since the base wins; when both
//   did (or the base does not know the entry), the newer `updated`, ours on
//   a tie;
// - only in ours: kept, unless the file had it at the base, it is gone from
//   the file now and we did not change it since (the other instance
//   deleted it);
// - only on disk: kept, unless the base had it (this session deleted it).
// Our order is kept; entries new from disk follow in the file's order. The
// entries of `disk` are moved out or dropped (and wiped as they go).
void merge_vault_entries(EntryList& mine, const UpdatedById& base, EntryList& disk);

}  // namespace tavix::vault
