// Which folders the file index walks. By default: the user's home folder,
// plus the mount points of local file systems other than the root file
// system, as /proc/self/mountinfo lists them. Virtual file systems (proc,
// sysfs, tmpfs, overlay, squashfs, …) and network ones (nfs, cifs, sshfs,
// …) are left out, by one table of types. On the root file system only the
// home folder is indexed. A mount that shows only part of a file system (a
// bind mount, root field other than "/") is left out: that part is reached
// through the file system's own mount, or is the home folder itself.
//
// Pure functions over the texts given; read_mountinfo reads the file. Any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::fileindex {

// One line of mountinfo, its escapes ("\040" for a space) decoded.
struct MountRow {
  std::string device;  // "major:minor"
  std::string root;    // the part of the file system shown, "/" for all
  std::string mount_point;
  std::string fs_type;
};

std::vector<MountRow> parse_mountinfo(std::string_view text);

// Whether a file system of this type is left out (virtual or network).
bool skipped_fs_type(std::string_view fs_type);

// The default roots: `home` first, then the mount points the rule above
// keeps, in mountinfo's order, each once (a root inside another one stays
// in the list: the walk of the outer one enters it although it is another
// file system). `mountinfo` none (unreadable): the home folder alone, and
// one log line says so.
std::vector<std::string> default_roots(const std::optional<std::string>& mountinfo, const std::string& home);

// "/proc/self/mountinfo", or none when it cannot be read.
std::optional<std::string> read_mountinfo();

// A list of absolute folders: trailing "/" removed, duplicates and folders
// inside an earlier or later one dropped, relative entries ignored. The
// order of the rest is kept.
std::vector<std::string> normalize_roots(const std::vector<std::string>& roots);

// The roots of a colon-separated list (the test override): absolute ones,
// each once.
std::vector<std::string> roots_from_list(std::string_view list);

}  // namespace tavix::fileindex
