/*
 * Checks how the folders to index are chosen, from the system's mount table or from an explicit
 * list. Mount tables are built as text, so no case depends on the mounts of the machine running
 * the test. Two further tests cover the log line for a missing mount table and scan the index's
 * sources for reads of the environment.
 */
#include "fileindex/roots.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/source_paths.h"

namespace tavix::fileindex {
namespace {

// One mountinfo line: id, parent, device, root, mount point, options, "-",
// type, source, super options.
std::string line(int id, const std::string& dev, const std::string& root, const std::string& at, const std::string& type) {
  // The parent id, options and source are the same in every line, so cases differ only in the
  // arguments. For example, line(31, "8:3", "/", "/data", "btrfs") gives "31 1 8:3 / /data
  // rw,relatime shared:1 - btrfs /dev/x rw".
  return std::to_string(id) + " 1 " + dev + " " + root + " " + at + " rw,relatime shared:1 - " + type + " /dev/x rw\n";
}

const std::string kRootExt4 = line(20, "8:1", "/", "/", "ext4");
// Each type has its own mount point, so one that slips through shows up as an extra root in the
// failure.
const std::string kVirtual = line(21, "0:22", "/", "/proc", "proc") + line(22, "0:21", "/", "/sys", "sysfs") +
                             line(23, "0:25", "/", "/run", "tmpfs") + line(24, "0:26", "/", "/var/lib/docker/x", "overlay") +
                             line(25, "7:0", "/", "/snap/core/1", "squashfs") + line(26, "0:40", "/", "/mnt/nfs", "nfs4") +
                             line(27, "0:41", "/", "/mnt/win", "cifs") + line(28, "0:42", "/", "/home/u/remote", "fuse.sshfs");

TEST(DefaultRoots, FromMountinfo) {
  struct Case {
    const char* what;
    std::string mountinfo;
    std::vector<std::string> want;
  };
  // Home comes first, then mounts in table order. Overlaps such as /home/u and /home are still
  // both present here; normalize_roots is what reduces them. In the last case the mount table
  // writes the space as octal 040, and the root must carry the real space.
  std::vector<Case> cases = {
      {"ext4 root with home on it: home only", kRootExt4, {"/home/u"}},
      {"a separate ext4 /home and a /data btrfs: both",
       kRootExt4 + line(30, "8:2", "/", "/home", "ext4") + line(31, "8:3", "/", "/data", "btrfs"),
       {"/home/u", "/home", "/data"}},
      {"a vfat stick under /media/u/X: indexed", kRootExt4 + line(32, "8:17", "/", "/media/u/X", "vfat"),
       {"/home/u", "/media/u/X"}},
      {"virtual and network types: left out", kRootExt4 + kVirtual, {"/home/u"}},
      {"a bind mount of the home folder: once", kRootExt4 + line(33, "8:1", "/home/u", "/srv/bind", "ext4"),
       {"/home/u"}},
      {"a bind mount of part of another file system: left out",
       kRootExt4 + line(30, "8:2", "/", "/data", "ext4") + line(34, "8:2", "/photos", "/srv/photos", "ext4"),
       {"/home/u", "/data"}},
      {"a home folder that is itself a mount point", kRootExt4 + line(35, "8:4", "/", "/home/u", "ext4"),
       {"/home/u"}},
      {"a mount point with a space, escaped", kRootExt4 + line(36, "8:18", "/", "/media/u/My\\040Disk", "exfat"),
       {"/home/u", "/media/u/My Disk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(default_roots(c.mountinfo, "/home/u"), c.want) << c.what;
}

TEST(DefaultRoots, NoReadableMountinfoIsHomeOnlyWithOneLogLine) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(default_roots(std::nullopt, "/home/u"), std::vector<std::string>{"/home/u"});
  // The sink refers to the local vector, so it has to be removed before the test ends.
  set_log_sink(nullptr);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(Roots, TheOverrideListReplacesTheDefault) {
  // Of the seven pieces, the empty one, the relative one and the second /tmp/a are dropped.
  // /tmp/a/inner stays although it lies in /tmp/a.
  EXPECT_EQ(roots_from_list("/tmp/a:/tmp/b/::relative:/tmp/a/inner:/tmp/a"),
            (std::vector<std::string>{"/tmp/a", "/tmp/b", "/tmp/a/inner"}));
  // Here nesting does matter: /home/u lies in /home, so only the outer folder is kept.
  EXPECT_EQ(normalize_roots({"/home/u", "/home", "/data"}), (std::vector<std::string>{"/home", "/data"}));
}

// The index is given its roots, folders and clock: no source of it reads
// the environment.
TEST(Roots, TheIndexReadsNoEnvironment) {
  std::regex env_read(R"(\b(getenv|secure_getenv|environ|env_value|EnvLookup)\b)");
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator(testing::source_dir() + "/src/fileindex")) {
    std::ifstream in(f.path());
    std::stringstream ss;
    ss << in.rdbuf();
    ++files;
    EXPECT_FALSE(std::regex_search(ss.str(), env_read)) << f.path();
  }
  // Without a minimum, an empty source folder would pass with no file checked.
  EXPECT_GT(files, 5);
}

}  // namespace
}  // namespace tavix::fileindex
