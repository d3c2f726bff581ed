/*
 * Exercises the file helpers on a real file system: whole-file reads, atomic and staged writes,
 * folder creation, setting damaged files aside and clearing stale temp files. A test sets up a
 * state with the helpers or with raw system calls, then checks bytes, modes and folder listings,
 * since a leftover temp file shows only in a listing. The calls that return an optional failure or
 * an error code report success by being empty, so EXPECT_FALSE on them means the call worked.
 * Tests that write do so inside their own TempDir and share no files.
 */
#include "core/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix {
namespace {

TEST(FileIo, ReadTellsNotFoundApartFromFailure) {
  testing::TempDir d;
  EXPECT_EQ(read_file(d / "missing.json").status, ReadStatus::NotFound);
  // A missing parent folder gives the same status as a missing file, so a caller need not check
  // the folder first.
  EXPECT_EQ(read_file(d / "missing" / "below.json").status, ReadStatus::NotFound);
  // A folder where a file is expected is a failure, not an absent file.
  FileRead dir = read_file(d.path());
  EXPECT_EQ(dir.status, ReadStatus::Failed);
  EXPECT_FALSE(dir.error.empty());
}

TEST(FileIo, AtomicWriteReplacesAndLeavesNoTempFiles) {
  testing::TempDir d;
  auto p = d / "sub" / "items.json";
  // The folder "sub" does not exist yet, so this write also has to create it.
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  ASSERT_TRUE(write_file_atomic(p, std::string(100000, 'x')).ok());
  FileRead r = read_file(p);
  ASSERT_EQ(r.status, ReadStatus::Ok);
  // Exactly 100000 bytes shows a replacement; an append to "first" would give 100005.
  EXPECT_EQ(r.bytes.size(), 100000u);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(d / "sub")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"items.json"});
}

TEST(FileIo, AtomicWriteOfPiecesJoinsThemInOrder) {
  testing::TempDir d;
  // The distinct last byte makes a body cut short or joined wrongly differ from the expected text,
  // and the empty piece before it must add nothing.
  std::string body(300000, 'b');
  body.back() = 'z';
  EXPECT_FALSE(write_file_atomic_os(d / "p.bmp", {"head", "", body, "!"}).has_value());
  EXPECT_EQ(read_file(d / "p.bmp").bytes, "head" + body + "!");
  // No pieces at all is a valid write: it replaces the old content with an empty file.
  EXPECT_FALSE(write_file_atomic_os(d / "p.bmp", {}).has_value());
  EXPECT_EQ(read_file(d / "p.bmp").bytes, "");
}

TEST(FileIo, AtomicWriteHonoursMode) {
  testing::TempDir d;
  auto p = d / "vault.json";
  ASSERT_TRUE(write_file_atomic(p, "{}", {.fsync = false, .mode = 0600}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to compare equal to a literal
// list. Folders are listed along with files.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the set-id and sticky bits as well as the nine permission bits. A path that cannot be read
// gives 0, which fails a comparison with a real mode such as 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777u : 0u;
}

TEST(FileIo, ASecretFileIsTheOwnersOnlyAndSoAreTheFoldersItMakes) {
  testing::TempDir d;
  // Over a file another user could read: the replacement is private.
  ASSERT_TRUE(write_file_atomic(d / "prefs.json", "old", {.fsync = false, .mode = 0644}).ok());
  // Confirms the starting mode; without it the 0600 check below could pass on a file that was
  // private from the start.
  ASSERT_EQ(mode_of(d / "prefs.json"), 0644u);
  ASSERT_TRUE(write_secret_file(d / "prefs.json", "new").ok());
  EXPECT_EQ(read_file(d / "prefs.json").bytes, "new");
  EXPECT_EQ(mode_of(d / "prefs.json"), 0600u);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"prefs.json"});

  // Missing folders, two levels deep, are made 0700; one that exists is left as it is.
  fs::create_directory(d / "open");
  // The mode from create_directory depends on the umask, so 0755 is set explicitly to make the
  // later comparison exact.
  fs::permissions(d / "open", fs::perms(0755));
  ASSERT_TRUE(write_secret_file(d / "open" / "a" / "b" / "agent.json", "{}").ok());
  EXPECT_EQ(mode_of(d / "open"), 0755u);
  EXPECT_EQ(mode_of(d / "open" / "a"), 0700u);
  EXPECT_EQ(mode_of(d / "open" / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(d / "open" / "a" / "b" / "agent.json"), 0600u);

  // Other writes keep their own modes and folders.
  ASSERT_TRUE(write_file_atomic(d / "c" / "items.json", "[]", {.fsync = false}).ok());
  // With no mode in the options the file comes out 0644, which callers with non-secret data rely
  // on.
  EXPECT_EQ(mode_of(d / "c" / "items.json"), 0644u);
}

TEST(FileIo, MakeFoldersMakesTheMissingOnesAndRefusesAFileInTheWay) {
  testing::TempDir d;
  EXPECT_FALSE(make_folders(d / "x" / "y", 0700));
  EXPECT_EQ(mode_of(d / "x"), 0700u);
  EXPECT_EQ(mode_of(d / "x" / "y"), 0700u);
  EXPECT_FALSE(make_folders(d / "x" / "y", 0755)) << "an existing folder is fine";
  EXPECT_EQ(mode_of(d / "x" / "y"), 0700u) << "and left as it is";
  ASSERT_TRUE(write_file_atomic(d / "file", "x").ok());
  // The same error is wanted whether the file is the last part of the path or stands in the middle
  // of it, as in the next check.
  EXPECT_EQ(make_folders(d / "file", 0700), std::errc::not_a_directory);
  EXPECT_EQ(make_folders(d / "file" / "sub", 0700), std::errc::not_a_directory);
  EXPECT_FALSE(make_folders({}, 0700)) << "no folder to make";
}

TEST(FileIo, AtomicWriteThroughANamedTempTightensALeftoverAndSyncsTheFolder) {
  testing::TempDir d;
  auto p = d / "vault.json";
  // A temp file from an earlier run, readable by everyone.
  ASSERT_TRUE(write_file_atomic(d / "vault.json.tmp", "junk", {.mode = 0666}).ok());
  // chmod ignores the umask, so the leftover is surely 0666 here; a creation mode could have been
  // cut to 0644.
  ASSERT_EQ(::chmod((d / "vault.json.tmp").c_str(), 0666), 0);
  // With a fixed temp name the write meets the leftover itself, so it must both replace the "junk"
  // and narrow the mode before the rename carries that mode to the target.
  WriteOptions o{.mode = 0600, .temp_name = "vault.json.tmp", .no_follow = true, .sync_folder = true};
  EXPECT_FALSE(write_file_atomic_os(p, "{}", o).has_value());
  EXPECT_EQ(read_file(p).bytes, "{}");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The rename used up the temp name, so only the target remains.
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"vault.json"});
}

TEST(FileIo, AtomicWriteFailuresNameTheStepAndTheOsError) {
  testing::TempDir d;
  using Step = WriteFailure::Step;
  // The folder cannot be made: a file is in the way.
  ASSERT_TRUE(write_file_atomic(d / "file", "x").ok());
  // The path treats a regular file as a folder, so the write stops at the first step, before any
  // temp file exists.
  auto f = write_file_atomic_os(d / "file" / "a.json", "{}");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->step, Step::Folder);
  EXPECT_NE(f->code, 0);
  EXPECT_FALSE(write_file_atomic(d / "file" / "a.json", "{}").ok());

  // The temp name is a symbolic link: refused, and the link's target untouched.
  ASSERT_TRUE(write_file_atomic(d / "target", "keep").ok());
  fs::create_symlink(d / "target", d / "b.json.tmp");
  f = write_file_atomic_os(d / "b.json", "{}", {.temp_name = "b.json.tmp", .no_follow = true});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->step, Step::Temp);
  // ELOOP is what the system gives when a no-follow open meets a symbolic link. Following it
  // instead would have overwritten "target".
  EXPECT_EQ(f->code, ELOOP);
  EXPECT_EQ(read_file(d / "target").bytes, "keep");
  EXPECT_TRUE(fs::is_symlink(d / "b.json.tmp"));
  EXPECT_FALSE(fs::exists(d / "b.json"));

  // The rename fails (a non-empty folder has the target's name).
  fs::create_directories(d / "c.json" / "inside");
  // The pass that removes its temp file goes first, so the one kept by the second pass cannot
  // disturb its check.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    f = write_file_atomic_os(d / "c.json", "new", {.temp_name = "c.json.tmp", .keep_temp_on_failure = keep});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->step, Step::Rename);
    // Renaming a plain file over a folder fails with EISDIR, which must reach the caller unchanged
    // by the cleanup that follows the failure.
    EXPECT_EQ(f->code, EISDIR);
    // Kept, the temp file holds the whole new content.
    if (keep)
      EXPECT_EQ(read_file(d / "c.json.tmp").bytes, "new");
    else
      EXPECT_FALSE(fs::exists(d / "c.json.tmp"));
  }
  // The text form is the OS's own description.
  auto st = write_file_atomic(d / "c.json", "new");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::strerror(EISDIR));
}

TEST(FileIo, KeepAsideBadMovesTheFileAndLogs) {
  testing::TempDir d;
  auto p = d / "prefs.json";
  ASSERT_TRUE(write_file_atomic(p, "{broken").ok());
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it has to be cleared before the test ends;
  // later log lines would otherwise write to a dead object.
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(keep_aside_bad(p, "store", "expected value"));
  set_log_sink(nullptr);
  EXPECT_EQ(read_file(p).status, ReadStatus::NotFound);
  EXPECT_EQ(read_file(d / "prefs.json.bad").bytes, "{broken");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test for the
  // tag passed as the second argument.
  EXPECT_EQ(lines[0].rfind("[store] ", 0), 0u);
}

TEST(FileIo, OnlyRegularFilesAreReadAndOthersAreLeftAlone) {
  testing::TempDir d;
  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = (d / "sock.json").string();
  // sun_path is a short fixed array. Strictly less leaves room for the ending zero, which the
  // zeroed addr already provides.
  ASSERT_LT(sp.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sp.c_str(), sp.size());
  // Binding creates the socket's entry in the folder; nothing needs to listen on it for the read
  // to be refused.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const char* name : {"fifo.json", "sock.json"}) {
    FileRead r = read_file(d / name);
    EXPECT_EQ(r.status, ReadStatus::Failed) << name;
  }
  EXPECT_EQ(read_file(d / "fifo.json").error, "not a regular file");
  ::close(sock);
  struct stat st {};
  // lstat looks at the entry without opening it, so this check cannot block on the FIFO as a plain
  // open would.
  ASSERT_EQ(::lstat((d / "fifo.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(read_file("/dev/zero").status, ReadStatus::Failed);  // never ends either
}

TEST(FileIo, ReadBoundRefusesALargerFileUnread) {
  testing::TempDir d;
  ASSERT_TRUE(write_file_atomic(d / "a.json", std::string(1000, 'x')).ok());
  // The bound is inclusive: 1000 bytes are refused at 999 and read in full at 1000.
  EXPECT_EQ(read_file(d / "a.json", 999).status, ReadStatus::TooLarge);
  FileRead r = read_file(d / "a.json", 1000);
  EXPECT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes.size(), 1000u);
}

TEST(FileIo, ReadGivesTheWholeFileWhateverItsSize) {
  testing::TempDir d;
  // The sizes cover an empty file, both sides of the 64 KiB mark, and a length spanning it several
  // times: 200001 is 3 * 65536 + 3393.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200001}}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 23 bytes and 65536 % 23 is 9, so a 64 KiB block that is lost,
    // doubled or swapped does not line up with the expected bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    ASSERT_TRUE(write_file_atomic(d / "f.bin", bytes).ok());
    FileRead r = read_file(d / "f.bin");
    ASSERT_EQ(r.status, ReadStatus::Ok) << size;
    // Compared inside EXPECT_TRUE so that a failure prints two sizes rather than up to 200001
    // bytes of each string.
    EXPECT_TRUE(r.bytes == bytes) << size << " bytes read as " << r.bytes.size();
  }
}

// Kernel files say they hold 0 bytes and give their text over several reads;
// the text must come whole, and a bound still holds.
TEST(FileIo, AFileThatSaysItIsEmptyIsReadToItsEnd) {
  const char* path = "/proc/self/mountinfo";
  std::string want;
  {
    int fd = ::open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[256];
    // Reads in small steps until read returns 0, because the reported size cannot say where the
    // text ends.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) want.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  ASSERT_GT(want.size(), 1u);
  FileRead r = read_file(path);
  ASSERT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes, want);
  // One byte less than the true length must be refused, although the size the file reports would
  // pass the bound.
  EXPECT_EQ(read_file(path, want.size() - 1).status, ReadStatus::TooLarge);

  // A kernel setting's file gives its whole text to the first read and
  // nothing to any read after it.
  const char* setting = "/proc/sys/fs/inotify/max_user_watches";
  std::string value;
  {
    int fd = ::open(setting, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4096];
    // A single read with ample room takes the whole value; a loop is no use here, as later reads
    // give nothing.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 1);
    value.assign(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  // A reader that first took a small probe, or filled its buffer in steps, would lose the rest of
  // the value, so the first read must have room for all of it.
  FileRead s = read_file(setting, 64);
  ASSERT_EQ(s.status, ReadStatus::Ok);
  EXPECT_EQ(s.bytes, value);
}

TEST(FileIo, KeepAsideNeverReplacesAnEarlierCopy) {
  testing::TempDir d;
  auto p = d / "settings.json";
  // Each pass has to write the file again, since setting it aside moved it away. The copies become
  // .bad, .bad.1 and .bad.2 in that order.
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(write_file_atomic(p, text).ok());
    EXPECT_TRUE(keep_aside_bad(p, "store", "damaged"));
  }
  EXPECT_EQ(read_file(d / "settings.json.bad").bytes, "first");
  EXPECT_EQ(read_file(d / "settings.json.bad.1").bytes, "second");
  EXPECT_EQ(read_file(d / "settings.json.bad.2").bytes, "third");
  // The function only proposes the first unused name; the last check of this test shows that it
  // creates nothing.
  EXPECT_EQ(free_sibling_name(p, ".bad"), d / "settings.json.bad.3");
  // Nothing to move: refused, and no copy appears.
  EXPECT_FALSE(keep_aside_bad(p, "store", "damaged"));
  EXPECT_FALSE(std::filesystem::exists(d / "settings.json.bad.3"));
}

TEST(FileIo, AtomicWriteGoesThroughASymbolicLink) {
  testing::TempDir d;
  std::filesystem::create_directories(d / "dotfiles");
  ASSERT_TRUE(write_file_atomic(d / "dotfiles" / "prefs.json", "old").ok());
  // A relative link resolves from the folder holding the link, not from the working directory, so
  // this one points inside d.
  std::filesystem::create_symlink("dotfiles/prefs.json", d / "link1.json");
  std::filesystem::create_symlink(d / "link1.json", d / "prefs.json");  // a chain of two
  ASSERT_TRUE(write_file_atomic(d / "prefs.json", "new").ok());
  // Renaming straight onto the given path would turn the link into a plain file and leave the old
  // content in "dotfiles".
  EXPECT_TRUE(std::filesystem::is_symlink(d / "prefs.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "link1.json"));
  EXPECT_EQ(read_file(d / "dotfiles" / "prefs.json").bytes, "new");
  // A dangling link: the file is created where it points.
  std::filesystem::create_symlink("dotfiles/items.json", d / "items.json");
  ASSERT_TRUE(write_file_atomic(d / "items.json", "[]").ok());
  EXPECT_EQ(read_file(d / "dotfiles" / "items.json").bytes, "[]");
}

TEST(FileIo, StaleTempFilesOfGoneProcessesAreRemoved) {
  testing::TempDir d;
  pid_t gone = ::fork();
  // _exit skips the test program's exit handlers and buffered output, which the child inherited
  // and must not run or print twice.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // The child must be reaped before its id is used: until then it is a zombie, and its id still
  // counts as an existing process.
  int status = 0;
  ::waitpid(gone, &status, 0);
  const std::string dead = ".tmp" + std::to_string(gone) + ".3";
  // The parent process is alive and is not this one, so the cleanup has to ask whether the id is
  // running, not merely compare it with its own.
  const std::string live = ".tmp" + std::to_string(::getppid()) + ".0";
  // The last two names look like temp files but do not fit the pattern: one has no process id, the
  // other has letters in it.
  for (const std::string& name : std::vector<std::string>{"items.json" + dead, "prefs.json" + live, "items.json", "notes.tmp.txt",
                           "x.json.tmp12ab.1"})
    ASSERT_TRUE(write_file_atomic(d / name, "x").ok());
  EXPECT_EQ(remove_stale_temp_files(d.path()), 1);
  EXPECT_FALSE(std::filesystem::exists(d / ("items.json" + dead)));
  for (const std::string& name : std::vector<std::string>{"prefs.json" + live, "items.json", "notes.tmp.txt", "x.json.tmp12ab.1"})
    EXPECT_TRUE(std::filesystem::exists(d / name)) << name;
}

TEST(FileIo, StagedWriteLandsOnlyWhenCommittedAndNeverLeavesItsTempFile) {
  testing::TempDir d;
  using Step = WriteFailure::Step;
  ASSERT_TRUE(write_file_atomic(d / "img" / "a.bmp", "old").ok());
  {
    StagedFile s(d / "img", {"BM", "body"});
    ASSERT_FALSE(s.failure());
    // Written but not yet in place: the target keeps its old content.
    EXPECT_EQ(read_file(d / "img" / "a.bmp").bytes, "old");
    // The two entries are the old a.bmp and the staged temp file, which sits in the target's
    // folder.
    EXPECT_EQ(names_in(d / "img").size(), 2u);
    EXPECT_FALSE(s.commit(d / "img" / "a.bmp"));
    EXPECT_EQ(read_file(d / "img" / "a.bmp").bytes, "BMbody");
    // Once only.
    auto again = s.commit(d / "img" / "b.bmp");
    // The temp file was used up by the first commit, so a second one has nothing to rename and
    // must not create b.bmp.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->step, Step::Rename);
  }
  EXPECT_EQ(names_in(d / "img"), std::vector<std::string>{"a.bmp"});

  // Dropped, or moved over, before a commit: the temp file goes too.
  {
    StagedFile dropped(d / "img", {"x"});
    StagedFile moved(d / "img", {"y"});
    moved = std::move(dropped);
    // Move assignment removes the "y" file and takes over the "x" file: a.bmp plus one temp file
    // makes 2, where a leak would make 3.
    EXPECT_EQ(names_in(d / "img").size(), 2u);
  }
  EXPECT_EQ(names_in(d / "img"), std::vector<std::string>{"a.bmp"});

  // A failed rename removes the temp file and leaves the target alone.
  fs::create_directories(d / "img" / "c.bmp" / "inside");
  StagedFile blocked(d / "img", {"z"});
  auto f = blocked.commit(d / "img" / "c.bmp");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->step, Step::Rename);
  EXPECT_EQ(f->code, EISDIR);
  // The object is still alive here, so it was the failed commit that removed the temp file, not
  // the destructor.
  EXPECT_EQ(names_in(d / "img"), (std::vector<std::string>{"a.bmp", "c.bmp"}));

  // No folder: the failure is kept and the commit repeats it.
  ASSERT_TRUE(write_file_atomic(d / "file", "x").ok());
  StagedFile nowhere(d / "file", {"z"});
  ASSERT_TRUE(nowhere.failure());
  EXPECT_EQ(nowhere.failure()->step, Step::Folder);
  ASSERT_TRUE(nowhere.commit(d / "file" / "a.bmp"));
  // The stored failure survives the first commit, so a repeated call reports the same step.
  EXPECT_EQ(nowhere.commit(d / "file" / "a.bmp")->step, Step::Folder);
}

TEST(FileIo, AStagedFileLeftByAKilledWriterIsStale) {
  testing::TempDir d;
  // Created before the fork, so the child holds a copy of this object too; leaving by _exit keeps
  // that copy from deleting the parent's file.
  StagedFile mine(d.path(), {"x"});
  pid_t writer = ::fork();
  if (writer == 0) {
    StagedFile left(d.path(), {"y"});
    ::_exit(0);  // no destructor runs: as if killed before the commit
  }
  ASSERT_GT(writer, 0);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(names_in(d.path()).size(), 2u);
  // The writer's file goes; this live process's own stays.
  EXPECT_EQ(remove_stale_temp_files(d.path()), 1);
  EXPECT_EQ(names_in(d.path()).size(), 1u);
}

}  // namespace
}  // namespace tavix
