#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/file_locks.h"
#include "json/strict.h"
#include "prefs/sanitize.h"
#include "prefs/support.h"
#include "records/codec.h"
#include "support/source_paths.h"

namespace tavix::prefs {
namespace {
using tavix::prefs::testing::cfg;

using testing::PrefsTest;
namespace fs = std::filesystem;

std::string fixture(const char* name) {
  auto r = read_file(fs::path(tavix::testing::fixtures_dir()) / "prefs" / name);
  EXPECT_EQ(r.status, ReadStatus::Ok) << name;
  return r.bytes;
}

using PrefsFile = PrefsTest;

TEST_F(PrefsFile, DefaultsWrittenAsTheGoldenFile) {
  ASSERT_FALSE(fs::exists(file().parent_path()));  // the folder is created by the write
  ASSERT_TRUE(write_prefs(cfg(), default_prefs()).ok());
  const std::string text = stored_text();
  EXPECT_EQ(text, fixture("default.json"));
  EXPECT_EQ(text.substr(0, 15), "{\n  \"iconSize\":");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_prefs(cfg()), default_prefs());
  EXPECT_EQ(*load_prefs_shared(cfg()), default_prefs());
  // No temp file is left beside it; only the lock file that instances share.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(file().parent_path())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"prefs.json", "prefs.json.lock"}));
  // It holds the sync key: the file and the folder the write made are the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PrefsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  EXPECT_EQ(load_prefs(cfg()), default_prefs());
  EXPECT_EQ(read_stored_prefs(cfg()).state, StoredPrefs::State::Missing);
  EXPECT_FALSE(fs::exists(file()));
}

// What a file holding `text` reads as. Every faulty file gives the defaults
// for all keys, not just the faulty one, and is left as it is.
TEST_F(PrefsFile, ReadingTable) {
  AppPrefs icon40 = read_json_text<AppPrefs>(R"({"iconSize": 40})").value();
  icon40 = sanitize_prefs(icon40);
  ASSERT_EQ(icon40.iconSize, 40u);
  AppPrefs empty_object = sanitize_prefs(read_json_text<AppPrefs>("{}").value());

  struct Case {
    const char* name;
    std::string text;
    StoredPrefs::State state;
    AppPrefs want;
  } cases[] = {
      {"bom only", "\xEF\xBB\xBF", StoredPrefs::State::Bad, default_prefs()},
      {"bom and {}", "\xEF\xBB\xBF{}", StoredPrefs::State::Ok, empty_object},
      {"one key", R"({"iconSize": 40})", StoredPrefs::State::Ok, icon40},
      {"bom and one key", "\xEF\xBB\xBF{\"iconSize\": 40}", StoredPrefs::State::Ok, icon40},
      {"repeated key", R"({"iconSize": 40, "theme": "dark", "iconSize": 41})", StoredPrefs::State::Bad,
       default_prefs()},
      {"trailing word", R"({"iconSize": 40} x)", StoredPrefs::State::Bad, default_prefs()},
      {"port too big", R"({"iconSize": 40, "phonePort": 70000})", StoredPrefs::State::Bad, default_prefs()},
      {"negative size", R"({"iconSize": -1})", StoredPrefs::State::Bad, default_prefs()},
      {"empty file", "", StoredPrefs::State::Bad, default_prefs()},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", StoredPrefs::State::Bad, default_prefs()},
      {"trailing blanks", "{\"iconSize\": 40} \t\r\n", StoredPrefs::State::Ok, icon40},
      {"unknown key", R"({"foo": [1, {"a": 2}], "iconSize": 40})", StoredPrefs::State::Ok, icon40},
      {"positional form", "[40]", StoredPrefs::State::Ok, sanitize_prefs(read_json_text<AppPrefs>("[40]").value())},
  };
  for (const auto& c : cases) {
    put(c.text);
    StoredPrefs s = read_stored_prefs(cfg());
    EXPECT_EQ(s.state, c.state) << c.name << ": " << s.reason;
    EXPECT_EQ(load_prefs(cfg()), c.want) << c.name;
    EXPECT_EQ(stored_text(), c.text) << c.name << ": reading must not touch the file";
  }
  EXPECT_TRUE(logs().empty());
}

TEST_F(PrefsFile, UnknownKeysAndOlderKeysAreNotWrittenBack) {
  put(R"({"foo": 1, "searchEngines": [], "searchEngine": "google", "searchEngineUrl": "https://s.example/?q={q}"})");
  AppPrefs p = load_prefs(cfg());
  ASSERT_EQ(p.searchEngines.size(), 4u);  // the older form was folded in
  EXPECT_EQ(p.searchEngines[0].name, "s.example");
  EXPECT_FALSE(p.searchEngine.has_value());
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs&) {}).ok());
  const std::string text = stored_text();
  for (const char* gone : {"\"foo\"", "\"searchEngine\"", "\"searchEngineUrl\""})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_EQ(load_prefs(cfg()), p);
}

TEST_F(PrefsFile, UnreadableFileIsKeptAsideBeforeTheNextWrite) {
  const std::string broken = R"({"iconSize": 40, "iconSize": 41})";
  put(broken);
  EXPECT_EQ(load_prefs(cfg()), default_prefs());  // the fallback while it is there
  auto c = update_prefs(cfg(), [](AppPrefs& p) { p.showLabels = false; });
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->old, default_prefs());

  auto bad = read_file(fs::path(file()) += ".bad");
  ASSERT_EQ(bad.status, ReadStatus::Ok);
  EXPECT_EQ(bad.bytes, broken);
  AppPrefs want = default_prefs();
  want.showLabels = false;
  EXPECT_EQ(load_prefs(cfg()), want);
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[store] prefs.json", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("prefs.json.bad"), std::string::npos) << lines[0];

  // A later good write keeps no further copy and logs nothing.
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& p) { p.iconSize = 30; }).ok());
  EXPECT_EQ(logs().size(), 1u);
  EXPECT_EQ(read_file(fs::path(file()) += ".bad").bytes, broken);
}

TEST_F(PrefsFile, ALegacySingleEngineFileKeepsItsCustomEngine) {
  // The earlier form: no "searchEngines" key at all.
  put("{\n  \"iconSize\": 40,\n  \"searchEngine\": \"custom\",\n"
      "  \"searchEngineUrl\": \"https://www.s.example/find?q={q}\"\n}");
  AppPrefs p = load_prefs(cfg());
  ASSERT_EQ(p.searchEngines.size(), 4u);
  EXPECT_EQ(p.searchEngines[0].name, "s.example");
  EXPECT_EQ(p.searchEngines[0].url, "https://www.s.example/find?q={q}");
  EXPECT_EQ(p.iconSize, 40u);
  // Saved and read back, the engine stays.
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& q) { q.showLabels = false; }).ok());
  EXPECT_NE(stored_text().find("\"name\": \"s.example\""), std::string::npos) << stored_text();
  EXPECT_EQ(load_prefs(cfg()).searchEngines, p.searchEngines);
}

TEST_F(PrefsFile, AHugeFileIsTreatedAsUnreadable) {
  // Valid JSON, one long text: never parsed, the defaults are used, and the
  // next write keeps it aside.
  std::string huge = R"({"lastSaveDir": ")" + std::string((4u << 20) + 1, 'a') + R"("})";
  put(huge);
  EXPECT_EQ(load_prefs(cfg()), default_prefs());
  EXPECT_EQ(read_stored_prefs(cfg()).state, StoredPrefs::State::Bad);
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& p) { p.iconSize = 40; }).ok());
  EXPECT_EQ(load_prefs(cfg()).iconSize, 40u);
  EXPECT_EQ(fs::file_size(fs::path(file()) += ".bad"), huge.size());
  // Just under the bound it is read.
  put(R"({"lastSaveDir": ")" + std::string((4u << 20) - 100, 'a') + R"("})");
  EXPECT_EQ(load_prefs(cfg()).lastSaveDir.size(), (4u << 20) - 100);
}

TEST_F(PrefsFile, AFolderInThePlaceOfTheFileFailsTheWrite) {
  fs::create_directories(file());
  EXPECT_EQ(load_prefs(cfg()), default_prefs());
  auto c = update_prefs(cfg(), [](AppPrefs& p) { p.iconSize = 30; });
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(c.error().empty());
  EXPECT_TRUE(fs::is_directory(file()));  // not moved aside, not replaced
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".bad"));
  EXPECT_FALSE(write_prefs(cfg(), default_prefs()).ok());
}

TEST_F(PrefsFile, UpdateSanitisesWhatItWrites) {
  auto c = update_prefs(cfg(), [](AppPrefs& p) {
    p.iconSize = 500;
    p.hotkey = "ctrl+shift+k";
    p.syncKey = "  key  ";
  });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->now.iconSize, 56u);
  EXPECT_EQ(c->now.hotkey, "Ctrl+Shift+K");
  EXPECT_EQ(c->now.syncKey, "key");
  EXPECT_EQ(load_prefs(cfg()), c->now);
  // The raw text holds the sanitised values too.
  auto raw = read_json_text<AppPrefs>(stored_text());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, c->now);
}

// Readers reuse an earlier parse of the same bytes; every save must still
// be seen by the very next read, also when nothing but the bytes tells the
// two files apart.
TEST_F(PrefsFile, TheNextReadSeesEverySave) {
  // Saves in quick succession, each as long as the one before (one
  // timestamp tick can hold several), then back to an earlier record.
  for (std::uint32_t size : {30u, 31u, 32u, 33u, 32u, 30u}) {
    ASSERT_TRUE(update_prefs(cfg(), [&](AppPrefs& p) { p.iconSize = size; }).ok());
    EXPECT_EQ(load_prefs(cfg()).iconSize, size);
    EXPECT_EQ(load_prefs_shared(cfg())->iconSize, size);
    EXPECT_EQ(read_stored_prefs(cfg()).prefs.iconSize, size);
  }

  // The same file rewritten in place, same inode and size, its times set
  // back to those it had: only the bytes differ.
  put(R"({"iconSize": 40})");
  ASSERT_EQ(load_prefs(cfg()).iconSize, 40u);
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << R"({"iconSize": 50})";
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(load_prefs(cfg()).iconSize, 50u);
  EXPECT_EQ(load_prefs_shared(cfg())->iconSize, 50u);

  // A good record turned bad reads as the defaults, not as the last parse.
  put(R"({"iconSize": 5O})");
  EXPECT_EQ(read_stored_prefs(cfg()).state, StoredPrefs::State::Bad);
  EXPECT_EQ(load_prefs(cfg()), default_prefs());
}

// A record given again without a read must still be the file's: every way
// the file, its folder or the path to it can change is seen by the next
// read, whoever made the change.
TEST_F(PrefsFile, TheNextSharedReadSeesEveryKindOfChange) {
  const fs::path base = file().parent_path().parent_path();
  auto size_now = [&] { return load_prefs_shared(cfg())->iconSize; };
  auto warm = [&](std::uint32_t size) {
    ASSERT_TRUE(update_prefs(cfg(), [&](AppPrefs& p) { p.iconSize = size; }).ok());
    ASSERT_EQ(size_now(), size);
    ASSERT_EQ(size_now(), size);  // the second is answered from the watch
  };

  // Another process saves as the program does.
  warm(30);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_file_atomic(file(), R"({"iconSize": 31})").ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(size_now(), 31u);

  // Removed: the defaults; put back: read again.
  warm(32);
  fs::remove(file());
  EXPECT_EQ(*load_prefs_shared(cfg()), default_prefs());
  put(R"({"iconSize": 33})");
  EXPECT_EQ(size_now(), 33u);

  // A link to a file in another folder, that file then edited in place.
  warm(34);
  fs::create_directories(base / "dotfiles");
  {
    std::ofstream out(base / "dotfiles" / "prefs.json", std::ios::binary);
    out << R"({"iconSize": 35})";
  }
  fs::remove(file());
  fs::create_symlink(base / "dotfiles" / "prefs.json", file());
  EXPECT_EQ(size_now(), 35u);
  EXPECT_EQ(size_now(), 35u);
  {
    std::ofstream out(base / "dotfiles" / "prefs.json", std::ios::binary | std::ios::trunc);
    out << R"({"iconSize": 36})";
  }
  EXPECT_EQ(size_now(), 36u);
  fs::remove(file());

  // The folder moved away and another put in its place.
  warm(37);
  fs::rename(cfg(), base / "config-moved");
  fs::create_directories(cfg());
  put(R"({"iconSize": 38})");
  EXPECT_EQ(size_now(), 38u);

  // A folder above it moved away and another put in its place: the watch
  // goes with the old folder and sees nothing of the new one.
  const fs::path above = base / "above";
  const fs::path dir = above / "config";
  ASSERT_TRUE(update_prefs(dir, [](AppPrefs& p) { p.iconSize = 39; }).ok());
  ASSERT_EQ(load_prefs_shared(dir)->iconSize, 39u);
  ASSERT_EQ(load_prefs_shared(dir)->iconSize, 39u);
  fs::rename(above, base / "above-moved");
  ASSERT_TRUE(update_prefs(dir, [](AppPrefs& p) { p.iconSize = 40; }).ok());
  EXPECT_EQ(load_prefs_shared(dir)->iconSize, 40u);
  ASSERT_TRUE(update_prefs(dir, [](AppPrefs& p) { p.iconSize = 41; }).ok());
  EXPECT_EQ(load_prefs_shared(dir)->iconSize, 41u);
}

// More data folders than reused parses are kept, read in turn: each read
// gives its own folder's record.
TEST_F(PrefsFile, FoldersReadInTurnKeepTheirOwnRecords) {
  std::vector<fs::path> dirs;
  for (std::uint32_t i = 0; i < 11; ++i) {
    dirs.push_back(file().parent_path().parent_path() / ("config-" + std::to_string(i)));
    ASSERT_TRUE(update_prefs(dirs.back(), [&](AppPrefs& p) { p.iconSize = 30 + i; }).ok());
  }
  for (int round = 0; round < 3; ++round)
    for (std::uint32_t i = 0; i < dirs.size(); ++i) {
      EXPECT_EQ(load_prefs(dirs[i]).iconSize, 30 + i) << i;
      EXPECT_EQ(load_prefs_shared(dirs[i])->iconSize, 30 + i) << i;
    }
  // Saved again between reads, in another order: each read sees its own.
  for (std::uint32_t i = 0; i < dirs.size(); ++i)
    ASSERT_TRUE(update_prefs(dirs[i], [&](AppPrefs& p) { p.iconSize = 41 + i; }).ok());
  for (std::uint32_t i = dirs.size(); i-- > 0;) EXPECT_EQ(load_prefs_shared(dirs[i])->iconSize, 41 + i) << i;
  // A folder that has none reads the defaults even right after another
  // folder's reads.
  EXPECT_EQ(load_prefs(file().parent_path().parent_path() / "none"), default_prefs());
}

// Two programs on two data folders in one process: a writer of one folder's
// prefs.json never waits on the other's lock, while every spelling of one
// file's path finds the same lock.
TEST_F(PrefsFile, EachFolderHasItsOwnWriteLock) {
  const fs::path other = file().parent_path().parent_path() / "other-config";
  std::unique_lock held(file_lock_of(prefs_path(cfg()), LockRank::PrefsFile));
  auto done = std::async(std::launch::async, [&] {
    return update_prefs(other, [](AppPrefs& p) { p.iconSize = 40; }).ok();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "waited on another folder's lock";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(load_prefs(other).iconSize, 40);
  held.unlock();

  EXPECT_EQ(&file_lock_of(cfg() / "sub" / ".." / "prefs.json", LockRank::PrefsFile),
            &file_lock_of(prefs_path(cfg()), LockRank::PrefsFile));
}

}  // namespace
}  // namespace tavix::prefs
