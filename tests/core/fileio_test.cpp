#include "core/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix {
namespace {

TEST(FileIo, ReadTellsNotFoundApartFromFailure) {
  testing::TempDir d;
  EXPECT_EQ(read_file(d / "missing.json").status, ReadStatus::NotFound);
  EXPECT_EQ(read_file(d / "missing" / "below.json").status, ReadStatus::NotFound);
  // A folder where a file is expected is a failure, not an absent file.
  FileRead dir = read_file(d.path());
  EXPECT_EQ(dir.status, ReadStatus::Failed);
  EXPECT_FALSE(dir.error.empty());
}

TEST(FileIo, AtomicWriteReplacesAndLeavesNoTempFiles) {
  testing::TempDir d;
  auto p = d / "sub" / "items.json";
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  ASSERT_TRUE(write_file_atomic(p, std::string(100000, 'x')).ok());
  FileRead r = read_file(p);
  ASSERT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes.size(), 100000u);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(d / "sub")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"items.json"});
}

TEST(FileIo, AtomicWriteHonoursMode) {
  testing::TempDir d;
  auto p = d / "vault.json";
  ASSERT_TRUE(write_file_atomic(p, "{}", {.fsync = false, .mode = 0600}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileIo, KeepAsideBadMovesTheFileAndLogs) {
  testing::TempDir d;
  auto p = d / "prefs.json";
  ASSERT_TRUE(write_file_atomic(p, "{broken").ok());
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(keep_aside_bad(p, "store", "expected value"));
  set_log_sink(nullptr);
  EXPECT_EQ(read_file(p).status, ReadStatus::NotFound);
  EXPECT_EQ(read_file(d / "prefs.json.bad").bytes, "{broken");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[store] ", 0), 0u);
}

}  // namespace
}  // namespace tavix
