// Opening a file below a folder without leaving it: the name is resolved
// beneath the folder's descriptor and no link is followed on the way, so a
// folder swapped for a link after a path was checked cannot redirect the
// open. Stateless; any thread.
#pragma once

#include <string_view>

namespace tavix::filesearch {

// Opens `rel` (a relative path, "/"-separated, without "..") beneath the
// folder `dir_fd` with open(2) flags `flags` (O_CLOEXEC is added). Returns the descriptor, or -1 with errno set: ELOOP when a link
// stands anywhere on the way, EXDEV for "..". Uses openat2 where the kernel
// has it, else open_beneath_walk.
int open_beneath(int dir_fd, std::string_view rel, int flags);

// The same by walking the path one component at a time, each opened with
// O_NOFOLLOW relative to the one before. For kernels without openat2.
int open_beneath_walk(int dir_fd, std::string_view rel, int flags);

}  // namespace tavix::filesearch
