/*
 * Turns the text of the kernel's mount table, a home folder or a colon-separated list into folder
 * paths for the index. The mount text is cut into lines, then fields, and only then are escapes
 * decoded, so a decoded space or newline cannot split a row. The resulting rows are filtered by
 * device, shown root and type, and the surviving mount points follow the home folder. Nothing is
 * kept between calls; the table is read separately and passed in, and a failed read arrives as an
 * empty optional.
 */
#include "fileindex/roots.h"

#include <algorithm>
#include <array>

#include "core/fileio.h"
#include "core/log.h"

namespace tavix::fileindex {
namespace {

// Virtual file systems (kernel state, memory, images, unions) and network
// ones (another machine's disk, slow and shared). Our own list: the
// system's locate configuration is not read.
constexpr std::array<std::string_view, 44> kSkippedTypes = {
    // virtual
    "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "overlay", "squashfs", "cgroup", "cgroup2", "pstore",
    "bpf", "tracefs", "debugfs", "securityfs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
    "binfmt_misc", "efivarfs", "ramfs", "rpc_pipefs", "nsfs", "iso9660", "udf", "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs", "selinuxfs", "zram",
    // network
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs", "ceph", "glusterfs",
    "fuse.rclone", "davfs"};

// mountinfo escapes space, tab, newline and backslash as "\ooo".
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands. For "\040" the sum
    // is 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto o = [&](std::size_t k) { return s[i + k] >= '0' && s[i + k] <= '7'; };
      if (o(1) && o(2) && o(3)) {
        out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Runs of spaces count as one separator, so no field is empty. The views point into `line` and
// last only as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Whether `inner` is `outer` or a folder inside it.
bool within(std::string_view inner, std::string_view outer) {
  // "/" needs its own case: it already ends in the slash that the test below looks for after the
  // prefix. That test keeps "/database" from counting as inside "/data".
  if (outer == "/") return true;
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

std::string strip_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Absolute folders without trailing "/", each once, in order.
std::vector<std::string> unique_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& r : roots) {
    if (r.empty() || r[0] != '/') continue;
    std::string s = strip_slashes(r);
    // Compared after stripping, so "/a/" and "/a" are one root. Nested folders both stay, unlike
    // in normalize_roots.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<MountRow> parse_mountinfo(std::string_view text) {
  std::vector<MountRow> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    auto f = fields_of(line);
    // id parent major:minor root mount-point options [optional…] - type source super-options
    if (f.size() < 7) continue;
    // Six fixed fields come first, and the number of optional ones varies, so the type can only be
    // located from the "-" after them.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) continue;
    rows.push_back({std::string(f[2]), unescape(f[3]), unescape(f[4]), unescape(f[dash + 1])});
  }
  return rows;
}

bool skipped_fs_type(std::string_view fs_type) {
  for (auto t : kSkippedTypes)
    if (t == fs_type) return true;
  return false;
}

std::vector<std::string> normalize_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> clean;
  for (const auto& r : roots)
    if (!r.empty() && r[0] == '/') clean.push_back(strip_slashes(r));
  std::vector<std::string> out;
  // Each entry is tested against the whole list, later ones too: "/a/b", "/a", "/a/" gives just
  // "/a". The `j < i` test keeps one of two equal entries; without it both would go.
  for (std::size_t i = 0; i < clean.size(); ++i) {
    bool drop = false;
    for (std::size_t j = 0; j < clean.size() && !drop; ++j) {
      if (i == j) continue;
      // Equal ones: the first stays. Nested ones: the outer one stays.
      if (clean[i] == clean[j]) drop = j < i;
      else drop = within(clean[i], clean[j]);
    }
    if (!drop) out.push_back(clean[i]);
  }
  return out;
}

std::vector<std::string> default_roots(const std::optional<std::string>& mountinfo, const std::string& home) {
  std::vector<std::string> roots;
  if (!home.empty()) roots.push_back(home);
  if (!mountinfo) {
    log_line("fileindex", "/proc/self/mountinfo cannot be read: only the home folder is indexed");
    return unique_roots(roots);
  }
  auto rows = parse_mountinfo(*mountinfo);
  std::string root_device;
  for (const auto& r : rows)
    if (r.mount_point == "/") root_device = r.device;
  std::vector<std::string> devices_taken;
  for (const auto& r : rows) {
    if (r.mount_point == "/" || r.device == root_device) continue;
    if (r.root != "/") continue;  // part of a file system: a bind mount
    if (skipped_fs_type(r.fs_type)) continue;
    bool seen = false;
    for (const auto& d : devices_taken) seen = seen || d == r.device;
    if (seen) continue;  // the same file system mounted twice
    // Recorded only after the filters above, so a bind mount listed first does not use up its
    // device and hide the full mount.
    devices_taken.push_back(r.device);
    roots.push_back(r.mount_point);
  }
  return unique_roots(roots);
}

std::optional<std::string> read_mountinfo() {
  FileRead r = read_file("/proc/self/mountinfo", 16u << 20);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  return std::move(r.bytes);
}

std::vector<std::string> roots_from_list(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // An empty list or a trailing ":" gives an empty piece, which is skipped. After the last piece
  // `start` is size + 1, which ends the loop.
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return unique_roots(out);
}

}  // namespace tavix::fileindex
