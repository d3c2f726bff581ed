/*
 * Checks the list of starred paths both in memory and as the JSON file behind it. Each test builds
 * a Favorites on a path in a temporary folder, changes it through set, and compares paths() with
 * the bytes on disk. The rules covered are newest first, one entry per key, no write when nothing
 * changes, and a change undone when its write fails. A file that can't be used is left alone until
 * the first change, then copied aside. The last test turns stored paths into hits and needs no
 * list file.
 */
#include "filesearch/favorites.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix::filesearch {
namespace {
namespace fs = std::filesystem;

// Reads the file as raw bytes. A file that can't be opened gives an empty string, so a missing
// file shows up as a mismatch in the caller's comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the bytes are flushed and the file closed before the function
// returns.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

using Paths = std::vector<std::string>;

TEST(Favorites, NewestFirstOneEntryPerKeyPrettyPrinted) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "config" / "favorites.json";
  {
    Favorites f(file);
    // Blanks around a path are trimmed before it is stored, while the trailing slash of the next
    // path stays in the stored text and is ignored only when keys are compared.
    ASSERT_TRUE(f.set("  /data/report.txt ", true).ok());
    ASSERT_TRUE(f.set("/data/photos/", true).ok());
    EXPECT_EQ(slurp(file), "[\n  \"/data/photos/\",\n  \"/data/report.txt\"\n]");
    auto stamp = fs::last_write_time(file);
    // A file replaced by renaming a new one over it shows a different inode, which the time stamp
    // alone might not reveal on a coarse clock.
    auto ino = [&] { struct stat st{}; ::stat(file.c_str(), &st); return st.st_ino; };
    auto before = ino();
    ASSERT_TRUE(f.set("/data/report.txt/", true).ok());  // same key: nothing changes, nothing is written
    EXPECT_EQ(ino(), before);
    EXPECT_EQ(fs::last_write_time(file), stamp);
    ASSERT_TRUE(f.set("/a/B", true).ok());
    ASSERT_TRUE(f.set("/a/b", true).ok());  // a different file here
    ASSERT_TRUE(f.set("/data/photos", false).ok());  // unstarred without its slash
    EXPECT_EQ(f.paths(), (Paths{"/a/b", "/a/B", "/data/report.txt"}));
    EXPECT_EQ(f.set(" \t", true).error(), "这条记录没有路径");
  }
  Favorites again(file);  // the next run reads the file
  EXPECT_EQ(again.paths(), (Paths{"/a/b", "/a/B", "/data/report.txt"}));
}

TEST(Favorites, UnstarringRemovesEveryEntryOfTheKey) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "favorites.json";
  // The last two entries share the key "/a/x" once trailing slashes are dropped. Such duplicates
  // can come from the file, though set adds none, so removal must not stop at the first match.
  put(file, R"(["/x/keep", "/a/x", "/a/x//"])");
  Favorites f(file);
  ASSERT_TRUE(f.set("/a/x/", false).ok());
  EXPECT_EQ(f.paths(), (Paths{"/x/keep"}));
  EXPECT_EQ(slurp(file), "[\n  \"/x/keep\"\n]");
}

TEST(Favorites, AnUnusableFileCountsAsEmptyAndIsKeptAside) {
  // One bad element voids the whole list: in the third case "/a" is not salvaged from beside the
  // number.
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"an object", R"({"a": 1})"},
      {"a byte-order mark", "\xEF\xBB\xBF[\"/a\"]"},
      {"a number in the list", R"(["/a", 3])"},
      {"no JSON", "[\"/a\""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "favorites.json";
    put(file, c.bytes);
    Favorites f(file);
    EXPECT_TRUE(f.paths().empty()) << c.name;
    EXPECT_EQ(slurp(file), c.bytes) << c.name << ": nothing is touched before a change";
    ASSERT_TRUE(f.set("/new", true).ok());
    EXPECT_EQ(slurp(file), "[\n  \"/new\"\n]") << c.name;
    // The copy must match byte for byte, so the old content can still be recovered after the new
    // list has taken its place.
    EXPECT_EQ(slurp(dir.path() / "favorites.json.bad"), c.bytes) << c.name;
  }
}

TEST(Favorites, AFailedWriteIsRejectedAndUndone) {
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it is removed right after the call under test, before
  // an ASSERT can leave the function and destroy the vector.
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  testing::TempDir dir;
  // A file where the folder should be: no write can succeed, whoever runs.
  put(dir.path() / "config", "x");
  Favorites blocked(dir.path() / "config" / "favorites.json");
  auto st = blocked.set("/a", true);
  set_log_sink(nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Not a directory");
  // The entry is not kept in memory either, so the list never shows a star that the disk does not
  // have.
  EXPECT_TRUE(blocked.paths().empty());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[fav] could not write favorites.json: Not a directory"), std::string::npos);
}

TEST(Favorites, AReadOnlyFolderRejectsAndKeepsTheList) {
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
  testing::TempDir dir;
  const fs::path ro = dir.path() / "ro";
  fs::create_directories(ro);
  Favorites f(ro / "favorites.json");
  // This has to happen while the folder is still writable, so that there is an entry whose removal
  // can fail later.
  ASSERT_TRUE(f.set("/kept", true).ok());
  ::chmod(ro.c_str(), 0555);
  // EXPECT rather than ASSERT, so that a failure still reaches the chmod that makes the folder
  // writable again; without that, its file could not be deleted.
  EXPECT_FALSE(f.set("/new", true).ok());
  EXPECT_FALSE(f.set("/kept", false).ok());
  ::chmod(ro.c_str(), 0755);
  EXPECT_EQ(f.paths(), (Paths{"/kept"}));
}

TEST(Favorites, HitsInStoredOrderAGoneFileIsMissing) {
  testing::TempDir dir;
  const fs::path here = dir.path() / "here.png";
  put(here, "png");
  Favorites f(std::nullopt);  // memory only
  ASSERT_TRUE(f.set((dir.path() / "gone.txt").string(), true).ok());
  ASSERT_TRUE(f.set(here.string(), true).ok());
  auto hits = f.favorite_hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, here.string());
  EXPECT_FALSE(hits[0].missing);
  EXPECT_EQ(hits[0].size, 3u);
  EXPECT_EQ(hits[1].name, "gone.txt");
  EXPECT_TRUE(hits[1].missing);
  // The file does not exist, so its kind can only come from the extension in the stored path.
  EXPECT_EQ(hits[1].kind, "text");
  EXPECT_EQ(fav_key("/a/b//"), "/a/b");
  // Only trailing slashes are dropped; letter case and backslashes are significant in a path here
  // and stay as they are.
  EXPECT_EQ(fav_key("/A\\b"), "/A\\b");
}

}  // namespace
}  // namespace tavix::filesearch
