// Folders below the notes root, opened without following links.
//
// The root is resolved once per command; every folder and file below it is
// reached by walking its components with O_NOFOLLOW from the root's
// descriptor (open_beneath_walk), and everything after that is
// done relative to the folder's own descriptor. A notebook path sent by a
// page or the phone therefore never reaches outside the root through a link
// inside it, nor through a folder swapped for a link between a check and
// its use.
//
// Threads: any thread; a UniqueFd is owned by one caller.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tavix::notes {

// The system's description of errno `code`: its message, " (os error ",
// the code and ")".
std::string os_error(int code);

// The note token: st_mtim in whole milliseconds, 0 before 1970.
std::uint64_t mtime_ms(const struct stat& st);

// The root folder opened as a directory (it may itself be a link the user
// chose); `create` makes it and every missing folder above it first.
// The error is the errno.
Result<UniqueFd> open_root(const std::filesystem::path& root, bool create, int* errno_out);

// The folder `rel` ("/"-separated, already checked) below the root's
// descriptor, no link followed; empty `rel` is the root. With `create`
// each missing component is made first. -1 with errno on failure.
UniqueFd open_folder(int root_fd, std::string_view rel, bool create);

// Reads a regular file (never a FIFO or a device: the open does not block
// and anything else is refused with EINVAL) whole, no link followed.
// `limit` refuses a larger file with EFBIG. 0 on success, else errno.
int read_regular_at(int dir_fd, const std::string& name, std::string& out,
                    std::uint64_t limit = UINT64_MAX);

// The same for a path the user gave, links followed.
int read_regular_path(const std::string& path, std::string& out, std::uint64_t limit = UINT64_MAX);

// The metadata of `name` in `dir_fd` without following a link.
bool stat_at(int dir_fd, const std::string& name, struct stat& st);

}  // namespace tavix::notes
