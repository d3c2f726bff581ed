/*
 * Resolves names to the path the system reached and opens regular files under a root.
 * resolve_in_root does the full resolution and the containment check, while open_plain is the
 * shorter way for plain names and returns nothing when that full way is needed. open_plain relies
 * on open_regular, which looks at the file before and after opening it. Nothing is kept between
 * calls, so a resolved name describes one moment.
 */
#include "http/root_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/open_beneath.h"

namespace tavix::http {
namespace {

// The name the system reached when it opened `fd`, as realpath gives it.
std::optional<std::string> name_of(int fd) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  ssize_t n = ::readlink(proc, name, sizeof name);
  // readlink adds no terminator and cuts a long name without an error, so a result that fills the
  // buffer is treated as cut and refused.
  if (n > 0 && static_cast<size_t>(n) < sizeof name && name[0] == '/') return std::string(name, static_cast<size_t>(n));
  return std::nullopt;
}

// realpath, for a system without /proc (or a name it cannot give).
std::optional<ResolvedName> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  ResolvedName out{real, {}};
  std::free(real);
  if (::stat(out.path.c_str(), &out.st) != 0) return std::nullopt;
  return out;
}

// A name below a root with no "", "." or ".." part: with no link on the
// way, the root's resolved path followed by it is the file's.
bool plain_below(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  // The bound is <= so that a trailing slash is seen: for "a/" (size 2), at becomes 2 after "a",
  // the last part is empty and the name is refused.
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// Open errors reported as kMissing; others, such as EACCES or EMFILE, become kFailed in
// open_regular.
bool vanished(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV; }

OpenedFile refused(OpenRefusal why, int error = 0) {
  OpenedFile out;
  out.refusal = why;
  out.error = error;
  return out;
}

}  // namespace

std::optional<ResolvedName> resolve(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  ResolvedName out;
  if (::fstat(fd.get(), &out.st) != 0) return std::nullopt;
  if (auto name = name_of(fd.get())) {
    out.path = std::move(*name);
    return out;
  }
  // This walks the name again and takes its own stat, so path and st both come from the second
  // walk, not from fd.
  return real_path(path);
}

bool inside(std::string_view path, std::string_view root) {
  // The general test would want another slash after the root: in "/etc" the character at index 1
  // is 'e', so it would fail.
  if (root == "/") return path.starts_with('/');
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

std::optional<InRoot> resolve_in_root(const std::string& root, const std::string& rel) {
  if (root.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
  auto canon_root = resolve(root);
  if (!canon_root) return std::nullopt;
  std::string joined = rel.starts_with('/') ? rel : root + (root.ends_with('/') ? "" : "/") + rel;
  auto canon = resolve(joined);
  if (!canon || !inside(canon->path, canon_root->path) || !S_ISREG(canon->st.st_mode)) return std::nullopt;
  return InRoot{std::move(canon->path), std::move(canon_root->path)};
}

OpenedFile open_regular(int dir, const std::string& name, bool without_links) {
  if (name.empty() || name.find('\0') != std::string::npos) return refused(OpenRefusal::kMissing, ENOENT);
  struct stat before{};
  if (::fstatat(dir, name.c_str(), &before, without_links ? AT_SYMLINK_NOFOLLOW : 0) != 0)
    return refused(OpenRefusal::kMissing, errno);
  // Reached only with without_links, since fstatat otherwise follows the link. open_plain looks
  // for this ELOOP to decide on its second try.
  if (S_ISLNK(before.st_mode)) return refused(OpenRefusal::kMissing, ELOOP);
  if (!S_ISREG(before.st_mode)) return refused(OpenRefusal::kNotRegular);
  // The name may have changed since fstatat: O_NONBLOCK keeps the open of a pipe put there from
  // waiting for a writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  OpenedFile out;
  if (!without_links) {
    out.fd.reset(::openat(dir, name.c_str(), kRead));
  } else if (dir == AT_FDCWD) {
    out.fd.reset(open_without_links(name, kRead));
  } else {
    out.fd.reset(open_below_without_links(dir, name, kRead));
  }
  if (!out.fd.ok()) {
    int e = errno;
    return refused(vanished(e) ? OpenRefusal::kMissing : OpenRefusal::kFailed, e);
  }
  // Inode numbers are unique only within a device, so both are compared; a difference means the
  // name led to another file by the time of the open.
  if (::fstat(out.fd.get(), &out.st) != 0 || out.st.st_dev != before.st_dev || out.st.st_ino != before.st_ino)
    return refused(OpenRefusal::kMissing, ENOENT);
  if (!S_ISREG(out.st.st_mode)) return refused(OpenRefusal::kNotRegular);
  return out;
}

std::optional<OpenedFile> open_plain(const std::string& root, const std::string& rel) {
  if (!plain_below(rel) || root.empty() || root.find('\0') != std::string::npos) return std::nullopt;
  if (root.starts_with('/')) {
    OpenedFile f = open_regular(AT_FDCWD, root + (root.ends_with('/') ? "" : "/") + rel, true);
    if (f.ok()) return f;
    // ELOOP alone earns a second try, because the link may stand in the root's own path. Opening
    // the root below follows such a link, and the ban on links then covers rel only.
    if (f.error != ELOOP) return std::nullopt;
  }
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::nullopt;
  OpenedFile f = open_regular(dir.get(), rel, true);
  if (!f.ok()) return std::nullopt;
  return f;
}

}  // namespace tavix::http
