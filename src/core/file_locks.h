// In-process locks that follow a file, not the program.
//
// Some files are changed read-modify-write from several threads but have no
// object that holds them in memory (prefs.json is read afresh by every
// reader on purpose). Their lock is found by the file's path, so two programs
// on two data folders in one process never wait on each other, while every
// writer of one file takes the same lock.
//
// Threads: any thread. The lock for a path lives as long as the process (a
// program touches a handful of such files).
#pragma once

#include <filesystem>

#include "core/lock_ranks.h"
#include "core/ranked_mutex.h"

namespace tavix {

// The lock of the file at `path` (made absolute and lexically normal, so
// "a/../prefs.json" and "prefs.json" are one file). Every caller for one
// path must name the same rank.
RankedMutex& file_lock_of(const std::filesystem::path& path, LockRank rank);

}  // namespace tavix
