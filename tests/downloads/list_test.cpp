// The downloads list and downloads.json: loading (limits, repairs, files
// that do not read), clearing, the pages' share, the push spacing, the exit
// repair and the ids.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "downloads/list.h"
#include "downloads/module/module.h"
#include "rig.h"

namespace tavix::downloads {
namespace {

using testing::LogLines;
using testing::read_downloads_json;
using tavix::testing::FakeClock;
using tavix::testing::TempDir;

// Builds a record whose url, name and path follow from the id: "d1" gives d1.zip at /d/d1.zip. A
// state other than "active" also gets an end time, so such a record counts as finished and loading
// leaves it as it is.
Download rec(std::string id, std::string state) {
  Download d;
  d.id = std::move(id);
  d.url = "https://example.test/" + d.id;
  d.name = d.id + ".zip";
  d.path = "/d/" + d.name;
  d.state = std::move(state);
  d.startedAt = 1000;
  if (d.state != "active") d.endedAt = 2000;
  return d;
}

// Stores records in the program's own format. A failed ASSERT leaves only this helper, not the
// calling test, so the test would go on with whatever file is there.
void write_list(const std::filesystem::path& config, const std::vector<Download>& list) {
  ASSERT_TRUE(write_file_atomic(config / "downloads.json", write_pretty(list)).ok());
}

// Stores text as it stands, for contents the record writer would not produce, such as a missing
// key or a repeated one.
void write_text(const std::filesystem::path& config, std::string_view text) {
  ASSERT_TRUE(write_file_atomic(config / "downloads.json", text).ok());
}

// The file's exact bytes, compared before and after a step to tell whether it was rewritten with
// other content.
std::string file_text(const std::filesystem::path& config) { return read_file(config / "downloads.json").bytes; }

// A list on a fake shell with the two windows its pushes reach.
struct ListRig {
  // The list takes the address of the shell and the clock and its lambda reads wall, so these
  // members must stay declared before it: they are then built first and destroyed last.
  TempDir dir;
  FakeClock clock;
  platform::FakeShell shell;
  // Wall time in nanoseconds, fixed so that ids and end times can be predicted. Records keep
  // milliseconds, so this value becomes 1700000000000 in endedAt.
  std::atomic<std::uint64_t> wall{1'700'000'000'000'000'000ULL};
  DownloadList list{ListDeps{dir.path(), &shell, &clock, [this] { return wall.load(); }}};

  ListRig() {
    for (const char* label : {"dock", "downloads"}) {
      platform::WindowOptions o;
      o.label = label;
      (void)shell.create_window(o);
    }
  }
  // Runs the posted work first, since a push reaches the window through it, then counts the
  // scripts the downloads window has received. The count adds up over the whole test and is not
  // reset by reading it.
  std::size_t pushes() {
    shell.run_posted();
    return shell.evals("downloads").size();
  }
};

TEST(DownloadList, LoadKeepsTheFirst200RecordsAndLeavesALongerFileAlone) {
  ListRig r;
  std::vector<Download> file;
  // The ids run from d1000 down to d751, 50 more than the limit. The last record kept is
  // file[199], which is d801.
  for (int i = 0; i < 250; ++i) file.push_back(rec("d" + std::to_string(1000 - i), "done"));
  write_list(r.dir.path(), file);
  std::string before = file_text(r.dir.path());
  r.list.load_once();
  auto all = r.list.with_list([](std::vector<Entry>& l) { return l; });
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().d, file.front());
  EXPECT_EQ(all.back().d, file[199]);
  // The cut is made in memory only, so the 50 records beyond the limit are still on disk after
  // loading.
  EXPECT_EQ(file_text(r.dir.path()), before);
  EXPECT_EQ(r.pushes(), 0u) << "loading pushes nothing";
}

TEST(DownloadList, RecordsLeftRunningAreFailedAtLoadAndTheFileRewritten) {
  struct Case {
    const char* what;
    std::string text;
  };
  // A record without a state is repaired just like one left active.
  const Case cases[] = {
      {"state active", R"([{"id": "d7", "state": "active", "startedAt": 5}])"},
      {"no state", R"([{"id": "d7", "startedAt": 5}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListRig r;
    write_text(r.dir.path(), c.text);
    r.list.load_once();
    Download want;
    want.id = "d7";
    want.state = "failed";
    want.error = "未完成";
    want.startedAt = 5;
    // The repaired record ends at its own start time, 5, and not at the time of loading, which
    // nobody can take for the moment the download stopped.
    want.endedAt = 5;
    ASSERT_EQ(r.list.snapshot(), std::vector<Download>{want});
    EXPECT_EQ(read_downloads_json(r.dir.path()), std::vector<Download>{want});
    // All ten keys, in the record's order.
    EXPECT_NE(file_text(r.dir.path()).find("\"id\": \"d7\",\n    \"url\": \"\""), std::string::npos)
        << file_text(r.dir.path());
  }
}

TEST(DownloadList, AFileThatDoesNotReadGivesAnEmptyListAndIsLeftForTheNextSave) {
  // One bad value spoils the whole file: the list comes out empty instead of keeping the records
  // or fields that could be read.
  const std::string_view texts[] = {
      "\xEF\xBB\xBF[]",                                        // a byte-order mark
      R"([{"id": "d1", "received": -1}])",                     // a negative number
      R"([{"id": "d1", "received": 1.5}])",                    // a fraction
      R"([{"id": "d1", "received": "12"}])",                   // text for a number
      R"([{"id": "d1", "id": "d2"}])",                         // a repeated key
      R"({"id": "d1"})",                                       // not an array
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    ListRig r;
    // The byte-order-mark case keeps this file, and the other texts replace it on the next line.
    // The active record behind the mark would be repaired and written back if the file were read,
    // so unchanged bytes show that it was not.
    write_text(r.dir.path(), std::string("\xEF\xBB\xBF") + R"([{"id": "d1", "state": "active"}])");
    if (text.front() != '\xEF') write_text(r.dir.path(), text);
    std::string before = file_text(r.dir.path());
    r.list.load_once();
    EXPECT_TRUE(r.list.snapshot().empty());
    EXPECT_EQ(file_text(r.dir.path()), before) << "no repair is written for a file that did not read";
  }
}

TEST(DownloadList, ClearKeepsTheRunningRecordsInOrderAndPushesAtOnce) {
  ListRig r;
  write_list(r.dir.path(), {rec("d9", "done"), rec("d8", "failed"), rec("d7", "done"), rec("d6", "cancelled")});
  r.list.load_once();
  // Two running ones, as tracking inserts them.
  r.list.with_list([](std::vector<Entry>& l) {
    DownloadList::insert_front(l, Entry{rec("d10", "active"), "k10"});
    // The list is now d10, d9, d8, d5, d7, d6. Finished records stand on both sides of d5, so
    // clearing has to pick from the middle as well as the ends.
    l.insert(l.begin() + 3, Entry{rec("d5", "active"), "k5"});
  });
  // This push starts the spacing and the clock does not move afterwards, so another unforced push
  // would be dropped.
  r.list.push(false);
  ASSERT_EQ(r.pushes(), 1u);
  r.list.clear();  // right after an unforced push: forced, so it goes
  auto left = r.list.snapshot();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "d10");
  EXPECT_EQ(left[1].id, "d5");
  EXPECT_EQ(read_downloads_json(r.dir.path()), left);
  EXPECT_EQ(r.pushes(), 2u);
  // The dock's badge stays on because d10 and d5 are still running.
  EXPECT_EQ(r.shell.evals("dock").back(), "window.__dlBadge && window.__dlBadge(true)");
}

TEST(DownloadList, UnforcedPushesAreSpacedAndForcedOnesAlwaysGo) {
  ListRig r;
  r.list.push(false);
  EXPECT_EQ(r.pushes(), 1u) << "the first unforced push goes";
  r.clock.sleep_for(std::chrono::milliseconds(50));
  r.list.push(false);
  EXPECT_EQ(r.pushes(), 1u) << "50 ms later: dropped";
  r.list.push(true);
  EXPECT_EQ(r.pushes(), 2u) << "a forced push right after";
  // The forced push at 50 ms restarted the spacing. At 149 ms only 99 ms have passed and the push
  // is dropped; at 150 ms it goes, which also shows that a dropped push does not restart the
  // count.
  r.clock.sleep_for(std::chrono::milliseconds(99));
  r.list.push(false);
  EXPECT_EQ(r.pushes(), 2u);
  r.clock.sleep_for(std::chrono::milliseconds(1));
  r.list.push(false);
  EXPECT_EQ(r.pushes(), 3u) << "100 ms after the last one";
  EXPECT_EQ(r.shell.evals("downloads").back(), "window.__dl && window.__dl([])");
  EXPECT_EQ(r.shell.evals("dock").back(), "window.__dlBadge && window.__dlBadge(false)");
}

TEST(DownloadList, TheExitFailsRunningRecordsWritesOnceAndPushesNothing) {
  ListRig r;
  write_list(r.dir.path(), {rec("d2", "done")});
  r.list.load_once();
  // Inserted in memory without a save, so the file still holds d2 alone until the exit step writes
  // both records.
  r.list.with_list([](std::vector<Entry>& l) { DownloadList::insert_front(l, Entry{rec("d3", "active"), "k"}); });
  r.list.fail_active_on_exit();
  auto file = read_downloads_json(r.dir.path());
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].state, "failed");
  EXPECT_EQ(file[0].error, "应用退出");
  EXPECT_EQ(file[0].endedAt, r.wall.load() / 1'000'000);
  EXPECT_EQ(file[1], rec("d2", "done"));
  EXPECT_EQ(r.pushes(), 0u);
  // Nothing running any more: a second exit request writes nothing.
  std::filesystem::remove(r.dir.path() / "downloads.json");
  // The file was removed just before, so any write by this second call would bring it back.
  r.list.fail_active_on_exit();
  EXPECT_FALSE(std::filesystem::exists(r.dir.path() / "downloads.json"));
  // The next start leaves the failed record as it is.
  ListRig next;
  write_list(next.dir.path(), file);
  next.list.load_once();
  EXPECT_EQ(next.list.snapshot(), file);
}

// An id is "d" and the wall time in nanoseconds, or the last id plus one when the clock has not
// passed it. The repeated time gives ...001, and the step back by 5 still gives ...002.
TEST(DownloadList, IdsStrictlyIncreaseWhenTheClockRepeatsOrStepsBack) {
  ListRig r;
  std::string a = r.list.new_id(), b = r.list.new_id();
  r.wall = r.wall.load() - 5;
  std::string c = r.list.new_id();
  EXPECT_EQ(a, "d1700000000000000000");
  EXPECT_EQ(b, "d1700000000000000001");
  EXPECT_EQ(c, "d1700000000000000002");
}

TEST(DownloadList, AWriteFailureIsLoggedAndTheListStays) {
  LogLines log;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "downloads.json");  // a folder in the file's place
  // A list without shell, clock or wall time, which is enough for loading, inserting and saving.
  DownloadList list(ListDeps{dir.path(), nullptr, nullptr, nullptr});
  list.load_once();
  list.with_list([](std::vector<Entry>& l) { DownloadList::insert_front(l, Entry{rec("d1", "done"), ""}); });
  list.save();
  EXPECT_TRUE(log.has("[dl] could not write downloads.json: "));
  EXPECT_EQ(list.snapshot().size(), 1u);
}

// ---- the page commands, through the program's dispatcher ----

TEST(DownloadCommands, ListAnswersTheHundredNewestAndTheIndicatorFollowsRunningRecords) {
  testing::Rig r;
  std::vector<Download> file;
  for (int i = 0; i < 150; ++i) file.push_back(rec("d" + std::to_string(500 - i), "done"));
  // The list is read by the first command that needs it, so the file has to be in place before
  // that call.
  write_list(r.config(), file);
  auto a = r.call("list_downloads");
  ASSERT_TRUE(a.ok) << a.json;
  auto got = read_json_text<std::vector<Download>>(a.json);
  ASSERT_TRUE(got.ok());
  // The page gets d500 to d401, the front of the list, although all 150 records are in the file.
  EXPECT_EQ(*got, std::vector<Download>(file.begin(), file.begin() + 100));
  EXPECT_EQ(r.call("has_active_downloads").json, "false");
  r.dl().list().with_list([](std::vector<Entry>& l) { DownloadList::insert_front(l, Entry{rec("d9", "active"), ""}); });
  EXPECT_EQ(r.call("has_active_downloads").json, "true");
}

TEST(DownloadCommands, CancelOfAnIdWithoutARunningDownloadAnswersNullAndChangesNothing) {
  testing::Rig r;
  write_list(r.config(), {rec("d1", "done")});
  std::string before = file_text(r.config());
  auto a = r.call("cancel_download", {{"id", "d1"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  // A cancel is carried out by posted work, so that work is run before checking that nothing
  // changed.
  r.shell.run_posted();
  EXPECT_EQ(r.call("list_downloads").json, write_compact(std::vector<Download>{rec("d1", "done")}));
  EXPECT_EQ(file_text(r.config()), before);
  EXPECT_FALSE(r.call("cancel_download", {{"id", 5}}).ok) << "a mistyped id is refused before the handler";
}

TEST(DownloadCommands, ClearRemovesFinishedRecordsAndLeavesTheFiles) {
  testing::Rig r;
  std::filesystem::create_directories(r.folder());
  auto d = rec("d1", "done");
  // The record points at a real file, so that the test can see the file outlive its record.
  d.path = (r.folder() / "a.zip").string();
  ASSERT_TRUE(write_file_atomic(d.path, "zip").ok());
  write_list(r.config(), {d});
  ASSERT_TRUE(r.call("clear_downloads").ok);
  EXPECT_TRUE(r.records().empty());
  EXPECT_TRUE(read_downloads_json(r.config()).empty());
  EXPECT_TRUE(std::filesystem::exists(d.path));
}

TEST(DownloadCommands, TheExitStepRecordsRunningDownloadsAsFailed) {
  testing::Rig r;
  write_list(r.config(), {rec("d1", "done")});
  // The rig does not run the program's start steps, so the loading step is looked up by name and
  // run by hand.
  const kernel::StartFn* load = r.program->starts().find("load_downloads_once");
  ASSERT_NE(load, nullptr);
  ASSERT_TRUE((*load)(r.program->handle()).ok());
  EXPECT_EQ(r.records(), std::vector<Download>{rec("d1", "done")});
  r.dl().list().with_list([](std::vector<Entry>& l) { DownloadList::insert_front(l, Entry{rec("d2", "active"), ""}); });
  // Runs the exit step by its registered name, so this also covers the registration and not just
  // the list's own method.
  r.program->exit_slots().run("cancel_downloads_on_exit", r.clock);
  auto file = read_downloads_json(r.config());
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].state, "failed");
  EXPECT_EQ(file[0].error, "应用退出");
  EXPECT_GT(file[0].endedAt, 0u);
}

}  // namespace
}  // namespace tavix::downloads
