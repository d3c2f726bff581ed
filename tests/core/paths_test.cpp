// The one list of credential files and start-up's correction of the data
// folders: what is private stays so, what was left open is closed, nothing
// else is touched.
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/fileio.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix {
namespace {
namespace fs = std::filesystem;

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure here ends
// only this helper, not the calling test.
void put(const fs::path& p, unsigned mode) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file_atomic(p, "secret", {.fsync = false, .mode = mode}).ok()) << p;
}

// Collects log lines for as long as it lives. The sink captures this object's address, so the
// object must stay where it was made, and the destructor clears the sink before the vector goes.
struct Lines {
  std::vector<std::string> lines;
  Lines() {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Lines() { set_log_sink(nullptr); }
};

TEST(SecretFiles, ACopyOfASecretIsASecretAndANeighbourIsNot) {
  struct Case {
    std::string_view name;
    const SecretFile& file;
    bool secret;
  } cases[] = {
      {"prefs.json", kPrefsFile, true},
      {"prefs.json.tmp4242.7", kPrefsFile, true},
      {"prefs.json.bad", kPrefsFile, true},
      {"prefs.json.bad.1", kPrefsFile, true},
      {"vault.json.tmp", kVaultFile, true},
      {"sites/cookies.sqlite-wal", kCookieStore, true},
      {"prefs.jsonx", kPrefsFile, false},
      {"prefs.json.d/inner", kPrefsFile, false},
      {"my-prefs.json", kPrefsFile, false},
      {"prefs", kPrefsFile, false},
      {"cookies.sqlite", kCookieStore, false},  // only in its sub-folder
  };
  // A secret's name may be followed by a temp, .bad or -wal ending, but not by any other letters
  // or a further path part, and nothing may come before it.
  for (const auto& c : cases) EXPECT_EQ(names_secret(c.name, c.file), c.secret) << c.name;
}

TEST(SecretFiles, StartClosesWhatWasLeftOpenAndOnlyThat) {
  testing::TempDir d;
  const Paths paths{d / "config", d / "local"};
  fs::create_directories(paths.config);
  fs::create_directories(paths.local);
  fs::permissions(paths.config, fs::perms(0755));
  // 0751 lets others pass through without listing, which still counts as open and must become
  // 0700.
  fs::permissions(paths.local, fs::perms(0751));
  put(paths.config / "prefs.json", 0644);
  put(paths.config / "prefs.json.bad", 0644);  // a damaged copy holds the same key
  put(paths.config / "vault.json", 0600);
  put(paths.config / "items.json", 0644);      // no credential: left alone
  put(paths.local / "agent.json", 0644);
  // This file is open to the group only and the next one to others only, so testing just one of
  // the two sets of bits would miss one of them.
  put(paths.local / "phone.json", 0640);
  put(paths.local / "mediaweb.json", 0604);
  put(paths.local / "sites" / "cookies.sqlite", 0644);
  put(paths.local / "sites" / "cookies.sqlite-wal", 0644);
  put(paths.local / "confirmed_runs.json", 0644);
  put(paths.local / "notes.txt", 0400);          // not a secret and private already

  // Installed after the set-up, so the lines counted below come from the correction alone.
  Lines log;
  // The seven are prefs.json and its .bad copy in config, then agent, phone, mediaweb and the two
  // cookie files in local. vault.json is already 0600 and is not counted.
  EXPECT_EQ(secure_data_folders(paths), 9);  // two folders, seven files
  EXPECT_EQ(tavix::testing::file_mode(paths.config), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local), 0700u);
  for (const char* f : {"prefs.json", "prefs.json.bad", "vault.json"}) EXPECT_EQ(tavix::testing::file_mode(paths.config / f), 0600u) << f;
  for (const char* f : {"agent.json", "phone.json", "mediaweb.json", "sites/cookies.sqlite", "sites/cookies.sqlite-wal"})
    EXPECT_EQ(tavix::testing::file_mode(paths.local / f), 0600u) << f;
  EXPECT_EQ(tavix::testing::file_mode(paths.config / "items.json"), 0644u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local / "confirmed_runs.json"), 0644u);
  // The mode stays 0400: widening it to 0600 would give back a write permission that someone had
  // taken away.
  EXPECT_EQ(tavix::testing::file_mode(paths.local / "notes.txt"), 0400u);
  EXPECT_EQ(read_file(paths.config / "prefs.json").bytes, "secret") << "only the mode changes";
  // One line per correction, naming the file and its old mode.
  ASSERT_EQ(log.lines.size(), 9u);
  bool named = false;
  // Both texts must stand in the same line; finding the path in one and the old mode in another
  // would not count.
  for (const auto& l : log.lines) named = named || (l.find((paths.config / "prefs.json").string()) != std::string::npos &&
                                                    l.find("0644") != std::string::npos);
  EXPECT_TRUE(named);

  // A second start finds nothing to do and says nothing.
  log.lines.clear();
  // Zero here depends on the first run having really changed the modes, not just reported them.
  EXPECT_EQ(secure_data_folders(paths), 0);
  EXPECT_TRUE(log.lines.empty());
}

TEST(SecretFiles, AFreshStartMakesBothFoldersPrivate) {
  testing::TempDir d;
  const Paths paths{d / "home" / ".config" / kAppId, d / "home" / ".local" / "share" / kAppId};
  Lines log;
  // The result counts corrections to what already existed, so making both folders from nothing
  // gives 0.
  EXPECT_EQ(secure_data_folders(paths), 0);
  EXPECT_EQ(tavix::testing::file_mode(paths.config), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(paths.local), 0700u);
  EXPECT_EQ(tavix::testing::file_mode(d / "home" / ".local"), 0700u) << "missing parents too";
  EXPECT_TRUE(log.lines.empty()) << "a folder made private is no correction";
  // A secret file written there afterwards stays private.
  ASSERT_TRUE(write_secret_file(paths.config / kPrefsFile.name, "{}").ok());
  EXPECT_EQ(tavix::testing::file_mode(paths.config / "prefs.json"), 0600u);
}

TEST(SecretFiles, AFileInTheFoldersPlaceIsReportedAndLeftAlone) {
  testing::TempDir d;
  put(d / "config", 0644);
  Lines log;
  // The second path is empty and must add neither a correction nor a log line; the one line
  // expected below is about config.
  EXPECT_EQ(secure_data_folders(Paths{d / "config", {}}), 0);
  // Tightening the file to 0700 as if it were the folder would change something the program does
  // not own.
  EXPECT_EQ(tavix::testing::file_mode(d / "config"), 0644u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("cannot create"), std::string::npos) << log.lines[0];
}

}  // namespace
}  // namespace tavix
