// Carries the folders of the program's older identifier over to the current
// one at start-up, before anything opens them: the configuration folder is
// copied (the old one stays) and the webview profile is moved, or copied when
// the move fails. Each happens only while the new folder does not exist, so
// the folders alone decide, at every start, whether anything is left to do.
//
// A copy goes into a temporary sibling of the new folder and is renamed into
// place only when complete: a copy that fails part-way leaves no new folder,
// and the next start tries again. Never fails start-up: every problem is one
// "[migrate]" line on standard error. Main thread, once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace tavix::migrate {

inline constexpr const char* kOldId = "com.quenvaldo.dock";
// The webview profile inside the local data folder.
inline constexpr const char* kProfileDir = "webview";

struct Roots {
  // The parents of the identifiers' folders; nullopt when not known.
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  // Names used in the "is not set" lines.
  const char* roaming_name = "XDG_CONFIG_HOME";
  const char* local_name = "XDG_DATA_HOME";
};

// roaming_base() and local_base(): the same provider as the data folders.
Roots default_roots();

struct Ops {
  using PathOp = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
  // Moves a folder; the profile step falls back to a copy when it fails.
  PathOp rename;
  // Copies one regular file, replacing the target.
  PathOp copy_file;
};
Ops default_ops();

void migrate_profile(std::string_view current_id, const Roots& roots = default_roots(),
                     const Ops& ops = default_ops());

// Copies a folder tree of folders and regular files, skipping symbolic
// links, FIFOs, sockets and devices; returns the number of files copied
// (folders not counted) or the first error. What was copied before an error
// stays in the target.
Result<uint64_t> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to,
                                    const Ops& ops = default_ops());

// Copies `from` into a temporary sibling of `to` and renames it to `to` when
// the copy is complete; on failure the temporary folder is removed and `to`
// does not exist.
Result<uint64_t> copy_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const Ops& ops);

}  // namespace tavix::migrate
