#include "medialib/walk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "medialib/tree.h"
#include "support/temp_dir.h"

namespace tavix::medialib {
namespace {

using medialib::testing::put_file;
using tavix::testing::TempDir;

std::vector<std::string> rels(const WalkResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.rel);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(MediaOrder, NewestFirstThenNamesByFullLowerCase) {
  auto entry = [](std::string rel, std::uint64_t mtime) { return MediaEntry{std::move(rel), 0, mtime, 0, MediaKindId::Image}; };
  std::vector<MediaEntry> v = {entry("x/b.jpg", 5), entry("y/A.jpg", 5), entry("old.jpg", 1), entry("new.jpg", 9),
                               // "É" lower-cases to "é" (U+00E9), after every ASCII letter.
                               entry("É.jpg", 7), entry("e.jpg", 7), entry("f.jpg", 7)};
  sort_library_order(v);
  std::vector<std::string> want = {"new.jpg", "e.jpg", "f.jpg", "É.jpg", "y/A.jpg", "x/b.jpg", "old.jpg"};
  EXPECT_EQ(rels(WalkResult{v, {}, false}), want);

  // Full ties keep the walk's order, however many there are.
  std::vector<MediaEntry> ties;
  for (int i = 0; i < 50; ++i) ties.push_back(entry("d" + std::to_string(i) + "/Same.JPG", 3));
  ties.push_back(entry("same.jpg", 3));
  auto before = rels(WalkResult{ties, {}, false});
  sort_library_order(ties);
  EXPECT_EQ(rels(WalkResult{ties, {}, false}), before);
}

TEST(MediaOrder, FullMappingsNotSimpleOnes) {
  // "ẞ" (capital sharp s) lower-cases to "ß"; "İ" fully lower-cases to
  // "i" + U+0307 in the language-neutral mappings, so it sorts just after "i".
  EXPECT_EQ(full_lower("ẞ"), "ß");
  EXPECT_EQ(full_lower("İ"), "i\xCC\x87");
  EXPECT_EQ(full_lower("ÄBC"), "äbc");
  EXPECT_EQ(full_lower("Plain.JPG"), "plain.jpg");
  // Character by character: a capital sigma is "σ" wherever it stands; a
  // small final sigma written as such stays.
  EXPECT_EQ(full_lower("ΑΣ 1.jpg"), "ασ 1.jpg");
  EXPECT_EQ(full_lower("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(full_lower("οδος"), "οδος");
}

TEST(MediaWalk, KeepsMediaFilesAndSkipsWhatTheRulesSay) {
  TempDir dir;
  auto root = dir / "root";
  put_file(root / "IMG.JPG", 100, 12);
  put_file(root / "clip.MP4", 200, 34);
  put_file(root / "a.jpe", 300);
  put_file(root / "a.txt", 300);
  put_file(root / ".hidden.jpg", 300);
  put_file(root / ".thumbs" / "t.jpg", 300);
  put_file(root / "deep" / "er" / "x.png", 50);
  put_file(dir / "outside" / "linked.jpg", 300);
  std::filesystem::create_symlink(dir / "outside" / "linked.jpg", root / "link.jpg");
  std::filesystem::create_directory_symlink(dir / "outside", root / "linkdir");
  put_file(root / "bad\xFF.jpg", 300);
  put_file(root / "bad\xFE" / "in.jpg", 300);  // a folder whose name is not UTF-8 is not entered

  auto r = walk_roots({{"R", root.string()}});
  EXPECT_EQ(rels(r), (std::vector<std::string>{"clip.MP4", "IMG.JPG", "deep/er/x.png"}));
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].kind, MediaKindId::Video);
  EXPECT_EQ(r.entries[0].size, 34u);
  EXPECT_EQ(r.entries[0].mtime, 200u);
  EXPECT_EQ(r.entries[0].name(), "clip.MP4");
  EXPECT_EQ(r.entries[1].kind, MediaKindId::Image);
  EXPECT_EQ(r.entries[2].name(), "x.png");
  EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{3}));
  EXPECT_FALSE(r.truncated);
}

TEST(MediaWalk, RootsInOrderAVanishedOneCountsNothing) {
  TempDir dir;
  put_file(dir / "a" / "one.jpg", 10);
  put_file(dir / "b" / "two.jpg", 10);
  put_file(dir / "b" / "sub" / "three.webm", 20);
  // A root written with a trailing "/" walks the same; a file before 1970
  // gets time 0.
  put_file(dir / "b" / "old.gif", -5);
  // A root that is a file or a FIFO counts nothing either (the FIFO is
  // never opened for reading: that would wait for a writer), nor does a
  // FIFO named like a video inside a root.
  put_file(dir / "plain.jpg", 10);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "a" / "pipe.mp4").c_str(), 0600), 0);
  auto r = walk_roots({{"A", (dir / "a").string()}, {"gone", (dir / "nope").string()}, {"B", (dir / "b/").string() + "/"},
                       {"file", (dir / "plain.jpg").string()}, {"fifo", (dir / "fifo").string()}});
  EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{1, 0, 3, 0, 0}));
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].rel, "sub/three.webm");
  EXPECT_EQ(r.entries[0].root, 2u);
  EXPECT_EQ(r.entries.back().rel, "old.gif");
  EXPECT_EQ(r.entries.back().mtime, 0u);
  // Equal times: "one.jpg" (root 0) and "two.jpg" (root 2) by name.
  EXPECT_EQ(r.entries[1].rel, "one.jpg");
  EXPECT_EQ(r.entries[1].root, 0u);
  EXPECT_EQ(r.entries[2].rel, "two.jpg");
}

TEST(MediaWalk, TheCapCountsEveryEntryRead) {
  TempDir dir;
  // Three pictures, and a folder whose only entry is a file of no kind:
  // whichever order the listing gives, a fourth entry is read after three
  // are kept, so the walk counts as cut short.
  for (int i = 0; i < 3; ++i) put_file(dir / "r" / ("p" + std::to_string(i) + ".jpg"), i);
  put_file(dir / "r" / "later" / "skip.txt", 0);
  auto r = walk_roots({{"R", (dir / "r").string()}, {"S", (dir / "r").string()}}, 3);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{3, 0}));  // the scan stopped for every root

  // Exactly the cap with nothing after it is whole.
  TempDir exact;
  for (int i = 0; i < 3; ++i) put_file(exact / "r" / ("p" + std::to_string(i) + ".jpg"), i);
  auto whole = walk_roots({{"R", (exact / "r").string()}}, 3);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.entries.size(), 3u);
}

// A bind mount of a folder onto a folder below it makes a loop: the walk
// enters the mounted folder once, as the ancestor it is, and no deeper.
// Mounting needs a mount namespace of our own: a child process makes one
// (as a user namespace where that is allowed), walks and reports by its
// exit code.
TEST(MediaWalk, BindMountOfAnAncestorIsNotEnteredAgain) {
  TempDir dir;
  auto root = dir / "root";
  put_file(root / "top.jpg", 10);
  put_file(root / "a" / "mid.jpg", 20);
  std::filesystem::create_directories(root / "a" / "loop");
  std::filesystem::create_directories(root / "sibling");
  put_file(dir / "elsewhere" / "mounted.jpg", 30);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    bool own_ns = unshare(CLONE_NEWNS) == 0;
    if (!own_ns && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      own_ns = true;
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Private first, so nothing mounted here reaches the machine's tree.
    if (!own_ns || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(root.c_str(), (root / "a" / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    // A mount point that is no loop is walked like any folder.
    if (mount((dir / "elsewhere").c_str(), (root / "sibling").c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    auto r = walk_roots({{"R", root.string()}});
    auto got = sorted(rels(r));
    std::vector<std::string> want = {"a/mid.jpg", "sibling/mounted.jpg", "top.jpg"};
    _exit(got == want && !r.truncated ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this machine lets no test mount";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the walk went into the bind mount of its ancestor, or lost a file";
}

}  // namespace
}  // namespace tavix::medialib
