// A start of the program makes its two data folders private and closes the
// credential files an earlier version (or a copy, or a restore) left open.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/fileio.h"
#include "core/log.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {
namespace fs = std::filesystem;

// Starts a program over a temporary folder and reads the resulting modes back from disk. The first
// test prepares folders and files with wide modes and checks which of them are narrowed; the
// second sets no modes beforehand and expects both folders to end up private all the same.
TEST(PrivateFolders, AStartClosesLeftoversOpenToOtherUsers) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  const Paths paths = tavix::testing::paths_in(dir);
  for (const fs::path* d : {&paths.config, &paths.local}) {
    fs::create_directories(*d);
    // Set explicitly, because the mode of a newly created directory depends on the process umask.
    fs::permissions(*d, fs::perms(0755));
  }
  ASSERT_TRUE(write_file_atomic(paths.config / "prefs.json", R"({"syncKey":"k"})", {.fsync = false, .mode = 0644}).ok());
  ASSERT_TRUE(write_file_atomic(paths.local / "phone.json", R"({"token":"t"})", {.fsync = false, .mode = 0644}).ok());
  ASSERT_TRUE(write_file_atomic(paths.config / "items.json", "[]", {.fsync = false, .mode = 0644}).ok());

  std::vector<std::string> lines;
  // Installed before the start, whose messages it collects, and removed afterwards because the
  // lambda refers to the local lines.
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  auto app = tavix::testing::rows_program(shell, dir, {});
  set_log_sink(nullptr);

  EXPECT_EQ(tavix::testing::file_mode(paths.config), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(paths.config / "prefs.json"), 0600u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local / "phone.json"), 0600u);
  EXPECT_EQ(tavix::testing::file_mode(paths.config / "items.json"), 0644u) << "no credential: as it was";
  // Only the mode may change, not the stored content.
  EXPECT_EQ(read_file(paths.config / "prefs.json").bytes, R"({"syncKey":"k"})");
  int said = 0;
  for (const auto& l : lines) said += l.find("was open to other users") != std::string::npos;
  // Two folders plus prefs.json and phone.json make 4; items.json keeps 0644 and adds none.
  EXPECT_EQ(said, 4) << "one line per correction";
}

TEST(PrivateFolders, AFirstStartMakesBothFoldersPrivate) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  const Paths paths = tavix::testing::paths_in(dir);
  auto app = tavix::testing::rows_program(shell, dir, {});
  EXPECT_EQ(tavix::testing::file_mode(paths.config), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local), 0700u);
}

}  // namespace
}  // namespace tavix::app
