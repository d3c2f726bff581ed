/*
 * Runs migrate_profile on throwaway roaming and local roots and checks both the folders left on
 * disk and the exact log lines. Each start has two independent steps: the configuration is copied
 * and its source stays, while the profile is renamed into place, or copied when the rename fails.
 * The fixture collects log lines through a sink and builds the old and new paths from its roots.
 * Failures are staged by replacing single functions in an Ops, or by putting awkward files in the
 * way.
 */
#include "migrate/migrate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix::migrate {
namespace {
namespace fs = std::filesystem;

constexpr const char* kNewId = "app.tavix.dock";

// Parent folders are made first, so a test can name a nested path directly. The stream is a
// temporary, so the file is flushed and closed when the statement ends.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Migrate : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    roots.roaming = tmp / "roaming";
    roots.local = tmp / "local";
  }
  // The sink holds this fixture's pointer and must be gone before lines is destroyed.
  void TearDown() override { set_log_sink(nullptr); }

  // These helpers dereference the optional roots, so a test that needs a missing root resets it in
  // a copy and leaves the fixture's own set.
  fs::path old_cfg() { return *roots.roaming / kOldId; }
  fs::path new_cfg() { return *roots.roaming / kNewId; }
  fs::path old_profile() { return *roots.local / kOldId / kProfileDir; }
  fs::path new_profile() { return *roots.local / kNewId / kProfileDir; }

  // Three configuration files and two profile files: the counts in the expected log lines ("3
  // files", "copied 2 files") depend on this.
  void fill_old() {
    write(old_cfg() / "prefs.json", "{}");
    write(old_cfg() / "items.json", "[]");
    write(old_cfg() / "icons" / "a.png", "png");
    write(old_profile() / "Cookies", "c");
    write(old_profile() / "Local Storage" / "x.db", "d");
  }

  testing::TempDir tmp;
  Roots roots;
  std::vector<std::string> lines;
};

TEST_F(Migrate, FirstStartCopiesConfigAndMovesProfileThenLaterStartsAreQuiet) {
  fill_old();
  migrate_profile(kNewId, roots);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[migrate] config: 3 files " + old_cfg().string() + " -> " + new_cfg().string());
  EXPECT_EQ(lines[1], "[migrate] profile: moved " + old_profile().string());
  EXPECT_EQ(slurp(new_cfg() / "icons" / "a.png"), "png");
  EXPECT_TRUE(fs::exists(old_cfg() / "prefs.json"));  // the old configuration stays
  EXPECT_EQ(slurp(new_profile() / "Local Storage" / "x.db"), "d");
  EXPECT_FALSE(fs::exists(old_profile()));
  EXPECT_TRUE(fs::exists(*roots.local / kOldId));  // left behind without its profile
  EXPECT_FALSE(fs::exists(tmp / "roaming" / "app.tavix.dock.migrating"));

  // A second start finds the new configuration folder present and the old profile gone, so neither
  // step has anything to do or to log.
  lines.clear();
  migrate_profile(kNewId, roots);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Migrate, NothingForTheSameOrAnEmptyIdentifier) {
  fill_old();
  migrate_profile("", roots);
  migrate_profile(kOldId, roots);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(new_cfg()));
}

TEST_F(Migrate, EmptyOldConfigCreatesAnEmptyNewOne) {
  fs::create_directories(old_cfg());
  migrate_profile(kNewId, roots);
  // No old profile was made here, and its absence is not worth a line: only the configuration step
  // logs.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[migrate] config: " + old_cfg().string() + " was empty");
  EXPECT_TRUE(fs::is_directory(new_cfg()));
  EXPECT_TRUE(fs::is_empty(new_cfg()));
}

TEST_F(Migrate, ExistingNewFoldersAreNeverTouched) {
  fill_old();
  fs::create_directories(new_cfg());     // started once before: empty, still wins
  fs::create_directories(new_profile());
  migrate_profile(kNewId, roots);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_empty(new_cfg()));
  EXPECT_TRUE(fs::exists(old_profile()));
}

TEST_F(Migrate, RenameFailureFallsBackToACopy) {
  fill_old();
  Ops ops = default_ops();
  // Taken out before ops.rename is replaced; calling ops.rename inside the lambda would recurse.
  // Only the profile's rename fails, so the configuration step still completes.
  auto real = ops.rename;
  ops.rename = [&](const fs::path& a, const fs::path& b) {
    if (a == old_profile()) return std::make_error_code(std::errc::device_or_resource_busy);
    return real(a, b);
  };
  migrate_profile(kNewId, roots, ops);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[migrate] profile: copied 2 files (rename failed: " +
                          std::make_error_code(std::errc::device_or_resource_busy).message() + ")");
  EXPECT_EQ(slurp(new_profile() / "Cookies"), "c");
  EXPECT_TRUE(fs::exists(old_profile() / "Cookies"));  // a copy leaves the old one
}

TEST_F(Migrate, SymbolicLinksFifosAndSocketsAreSkipped) {
  fill_old();
  // Following the links would bring this file into the copy and raise the count above three.
  write(tmp / "outside" / "secret", "s");
  fs::create_directory_symlink(tmp / "outside", old_cfg() / "linkdir");
  fs::create_symlink(tmp / "outside" / "secret", old_cfg() / "link");
  fs::create_symlink(tmp / "nowhere", old_cfg() / "dangling");
  // Opening a FIFO for reading blocks until a writer appears, so a copy that tried to read this
  // one would hang.
  ASSERT_EQ(::mkfifo((old_cfg() / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (old_cfg() / "icons" / "sock").string();
  // sun_path is a small fixed array; strictly less leaves room for the terminating null that the
  // memcpy below also copies.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // bind creates the socket's entry in the file system, and it stays there after close.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  auto n = copy_dir_recursive(old_cfg(), tmp / "copy");
  ASSERT_TRUE(n.ok()) << n.error();
  // prefs.json, items.json and icons/a.png; the five special entries are not counted.
  EXPECT_EQ(*n, 3u);
  for (const char* skipped : {"linkdir", "link", "dangling", "fifo", "icons/sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "copy" / skipped))) << skipped;

  // The start itself carries the folder over.
  migrate_profile(kNewId, roots, default_ops());
  EXPECT_EQ(slurp(new_cfg() / "prefs.json"), "{}");
  EXPECT_EQ(slurp(new_cfg() / "icons" / "a.png"), "png");
}

TEST_F(Migrate, AFailedCopyLeavesNoNewFolderAndIsRetriedNextStart) {
  fill_old();
  // A file that cannot be copied (a read error): the copy stops there.
  write(old_cfg() / "icons" / "pipe", "unreadable");
  write(old_profile() / "pipe", "unreadable");
  Ops ops = default_ops();
  auto real = ops.rename;
  // The profile's rename has to fail first, since a successful move would never reach copy_file.
  ops.rename = [&](const fs::path& a, const fs::path& b) {
    if (a == old_profile()) return std::make_error_code(std::errc::permission_denied);
    return real(a, b);
  };
  auto real_copy = ops.copy_file;
  // Matching on the file name alone makes the configuration copy and the profile's fallback copy
  // both fail.
  ops.copy_file = [&](const fs::path& a, const fs::path& b) {
    if (a.filename() == "pipe") return std::make_error_code(std::errc::io_error);
    return real_copy(a, b);
  };
  migrate_profile(kNewId, roots, ops);
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // line is left open.
  EXPECT_EQ(lines[0].rfind("[migrate] config copy failed: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[migrate] profile NOT migrated (", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("); sites need a re-login"), std::string::npos);
  // An existing new folder counts as already migrated, so a partial copy left here would stop the
  // next start from trying again.
  EXPECT_FALSE(fs::exists(new_cfg()));
  EXPECT_FALSE(fs::exists(new_profile()));
  EXPECT_FALSE(fs::exists(tmp / "roaming" / "app.tavix.dock.migrating"));

  // The cause is gone by the next start: both are carried over then.
  fs::remove(old_cfg() / "icons" / "pipe");
  fs::remove(old_profile() / "pipe");
  lines.clear();
  // With the default operations the rename works again, so the profile is moved this time, not
  // copied.
  migrate_profile(kNewId, roots);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[migrate] config: 3 files ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[migrate] profile: moved " + old_profile().string());
}

TEST_F(Migrate, ALeftoverTemporaryFolderIsReplaced) {
  fill_old();
  write(tmp / "roaming" / "app.tavix.dock.migrating" / "stale", "old");
  migrate_profile(kNewId, roots);
  // Files from an interrupted earlier copy must not be mixed into the new configuration.
  EXPECT_FALSE(fs::exists(new_cfg() / "stale"));
  EXPECT_TRUE(fs::exists(new_cfg() / "prefs.json"));
}

TEST_F(Migrate, MissingRootsAreReportedAndTheOtherStepRuns) {
  fill_old();
  Roots no_roaming = roots;
  no_roaming.roaming.reset();
  migrate_profile(kNewId, no_roaming);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[migrate] %XDG_CONFIG_HOME% is not set; nothing migrated for it");
  EXPECT_EQ(lines[1], "[migrate] profile: moved " + old_profile().string());

  lines.clear();
  Roots no_local = roots;
  no_local.local.reset();
  // The first call moved the profile but could not copy the configuration, so that step still has
  // its three files to carry over.
  migrate_profile(kNewId, no_local);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[migrate] config: 3 files", 0), 0u);
  EXPECT_EQ(lines[1], "[migrate] %XDG_DATA_HOME% is not set; nothing migrated for it");
}

TEST_F(Migrate, ProfileParentThatCannotBeCreated) {
  fill_old();
  // A regular file at this path makes creating the profile's parent folder fail, while the
  // configuration, under the other root, is still copied and logs first.
  write(*roots.local / kNewId, "a file where the folder should be");
  migrate_profile(kNewId, roots);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[migrate] profile: cannot create " + (*roots.local / kNewId).string() + ": ", 0), 0u)
      << lines[1];
  EXPECT_TRUE(fs::exists(old_profile()));
}

}  // namespace
}  // namespace tavix::migrate
