// Opening a file below a folder without leaving it: the name is resolved
// beneath the folder's descriptor and no link is followed on the way, so a
// folder swapped for a link after a path was checked cannot redirect the
// open. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix {

// Opens the absolute path `path` with open(2) flags `flags` (O_CLOEXEC is
// added) without following a link anywhere on it. Returns the descriptor,
// or -1 with errno set (ELOOP when a link stands on the way). Uses openat2
// where the kernel has it, else walks from "/" with open_beneath_walk. A
// caller that checked a resolved path against a resolved root opens exactly
// the file it checked, or nothing.
int open_without_links(const std::string& path, int flags);

// Opens `rel` (relative, "/"-separated) beneath the folder `dir_fd` without
// following a link anywhere on it and without leaving the folder ("..":
// EXDEV); -1 with errno set otherwise (ELOOP when a link stands on the way).
int open_below_without_links(int dir_fd, const std::string& rel, int flags);

// Opens `rel` (relative, "/"-separated, without "..": EXDEV) beneath the
// folder `dir_fd` by walking it one component at a time, each opened with
// O_NOFOLLOW relative to the one before. For kernels without openat2.
int open_beneath_walk(int dir_fd, std::string_view rel, int flags);

}  // namespace tavix
