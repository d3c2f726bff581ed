// Tracking the site windows' downloads through the program: where a
// download goes (with and without the Save As dialog), its record from the
// first bytes to its end, the sweep, and cancelling; played with fake
// engine operations, the fake dialog and a clock the test moves.
#include <gtest/gtest.h>

#include <thread>

#include "downloads/names.h"
#include "rig.h"

namespace tavix::downloads {
namespace {

using testing::Rig;
using testing::read_downloads_json;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return read_file(p).bytes; }

// ---- where a download goes ----

TEST(DownloadPlace, WithoutTheDialogAFreeFileIsMadeInTheDownloadFolder) {
  Rig r;
  r.set_ask(false);
  fs::create_directories(r.folder());
  // The user's own file takes the name first, so the download has to move on to "report (1).pdf",
  // with the number placed before the extension.
  ASSERT_TRUE(write_file_atomic(r.folder() / "report.pdf", "the user's").ok());
  auto a = r.request("https://s.test/r", "report.pdf");
  // *a tells whether an answer has come, (*a)->ok() whether it is a path or a refusal, and **(*a)
  // is the path. Without a dialog the answer is there as soon as the request returns.
  ASSERT_TRUE(*a && (*a)->ok());
  EXPECT_EQ(**(*a), (r.folder() / "report (1).pdf").string());
  EXPECT_TRUE(fs::exists(r.folder() / "report (1).pdf")) << "made before the engine writes";
  EXPECT_EQ(slurp(r.folder() / "report.pdf"), "the user's");
  EXPECT_TRUE(r.log.has("[download] request https://s.test/r -> " + (r.folder() / "report (1).pdf").string() +
                        " (save)"));
  EXPECT_TRUE(r.picker->shown.empty());
  EXPECT_TRUE(r.records().empty()) << "the request makes no record";
}

TEST(DownloadPlace, ASuggestedNameIsReducedToOnePlainNameInTheFolder) {
  struct Case {
    const char* suggested;
    const char* url;
    const char* name;
  };
  // In turn: the last part is kept and its leading dot becomes "_"; folders are dropped; ".."
  // leaves no name, so the address gives one, without its query and with "%" turned into "_"; and
  // an address ending in "/" gives none either, which leaves "download".
  const Case cases[] = {
      {"../../.bashrc", "https://s.test/x", "_bashrc"},
      {"a/b/c.txt", "https://s.test/x", "c.txt"},
      {"..", "https://s.test/files/report%20v2.pdf?x=1", "report_20v2.pdf"},
      {"", "https://s.test/dir/", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    Rig r;
    r.set_ask(false);
    auto a = r.request(c.url, c.suggested);
    ASSERT_TRUE(*a && (*a)->ok()) << ((*a) ? (*a)->error() : "no answer");
    EXPECT_EQ(**(*a), (r.folder() / c.name).string());
  }
}

TEST(DownloadPlace, ACancelledDialogRefusesAndKeepsThePathOutOfTheListFor30Seconds) {
  Rig r;
  auto a = r.request("https://s.test/f.zip", "f.zip");
  ASSERT_EQ(r.picker->open.size(), 1u);
  // A reference into the picker's list of open dialogs. Answering takes the dialog out of that
  // list, so spec must not be used after answer_open.
  const platform::DialogSpec& spec = r.picker->open[0].spec;
  EXPECT_EQ(spec.title, "另存为");
  EXPECT_TRUE(spec.confirm_overwrite);
  EXPECT_EQ(spec.owner, r.site);
  EXPECT_EQ(spec.proposed_name, "f.zip");
  EXPECT_FALSE(*a) << "answered only after the dialog";
  // An empty answer stands for the user closing the dialog without picking a path.
  ASSERT_TRUE(r.picker->answer_open(0, std::nullopt));
  ASSERT_TRUE(*a);
  EXPECT_FALSE((*a)->ok());
  std::string offered = (r.folder() / "f.zip").string();
  EXPECT_TRUE(r.log.has("[download] request https://s.test/f.zip -> " + offered + " (cancelled by user)"));
  EXPECT_FALSE(fs::exists(offered)) << "nothing is made for a refused download";

  // The engine may still report on a download that was refused. The path is set as the one just
  // offered, because the refusal is remembered by path.
  auto op = r.start("https://s.test/f.zip");
  op->set_path(offered);
  op->progress(10, 100);
  EXPECT_TRUE(r.records().empty());
  // The 30 seconds run from the cancelled dialog. The report at 29 s is ignored and does not
  // extend them, so the report at 30 s makes the record.
  r.clock.sleep_for(std::chrono::seconds(29));
  op->progress(20, 100);
  EXPECT_TRUE(r.records().empty());
  r.clock.sleep_for(std::chrono::seconds(1));
  op->progress(30, 100);
  ASSERT_EQ(r.records().size(), 1u) << "30 s later the same path is recorded again";
  EXPECT_EQ(r.records()[0].path, offered);
}

TEST(DownloadPlace, APickedPathSetsLastSaveDirKeepingAPreferenceWrittenMeanwhile) {
  Rig r;
  fs::path other = r.dir.path() / "elsewhere";
  fs::create_directories(other);
  auto a = r.request("https://s.test/f.zip", "f.zip");
  ASSERT_EQ(r.picker->open.size(), 1u);
  // While the dialog is open, another writer changes the preferences.
  ASSERT_TRUE(prefs::update_prefs(r.config(), [](AppPrefs& p) { p.theme = "dark"; }).ok());
  ASSERT_TRUE(r.picker->answer_open(0, other / "mine.zip"));
  ASSERT_TRUE(*a && (*a)->ok());
  EXPECT_EQ(**(*a), (other / "mine.zip").string());
  EXPECT_TRUE(r.log.has("[download] user picked " + (other / "mine.zip").string()));
  AppPrefs p = prefs::load_prefs(r.config());
  // Both values must be in the file: the picked folder is merged into the preferences as they are
  // at the answer. Writing back a copy loaded when the dialog opened would lose the theme.
  EXPECT_EQ(p.lastSaveDir, other.string());
  EXPECT_EQ(p.theme, "dark");

  // The next dialog opens there; a name that exists there is not taken over.
  ASSERT_TRUE(write_file_atomic(other / "mine.zip", "").ok());
  ASSERT_TRUE(write_file_atomic(other / "keep.zip", "the user's").ok());
  auto b = r.request("https://s.test/g.zip", "g.zip");
  ASSERT_EQ(r.picker->open.size(), 1u);
  EXPECT_EQ(r.picker->open[0].spec.folder, other);
  // The dialog asks about overwriting, yet an existing name is still not reused: the answer is
  // "keep (1).zip" and the user's file keeps its content.
  ASSERT_TRUE(r.picker->answer_open(0, other / "keep.zip"));
  ASSERT_TRUE(*b && (*b)->ok());
  EXPECT_EQ(**(*b), (other / "keep (1).zip").string());
  EXPECT_EQ(slurp(other / "keep.zip"), "the user's");
}

TEST(DownloadPlace, ASecondRequestWhileADialogIsOpenGetsItsOwnAndEitherMayAnswerFirst) {
  for (bool second_first : {false, true}) {
    SCOPED_TRACE(second_first ? "second answered first" : "first answered first");
    Rig r;
    fs::path there = r.dir.path() / "there";
    fs::create_directories(there);
    auto a = r.request("https://s.test/a.zip", "a.zip");
    auto b = r.request("https://s.test/b.zip", "b.zip");
    ASSERT_EQ(r.picker->open.size(), 2u);
    EXPECT_EQ(r.dl().tracker().open_dialogs(), 2);
    EXPECT_EQ(r.picker->open[1].spec.proposed_name, "b.zip");
    // Answered dialogs leave the list and later ones move up. Answering the second first needs
    // index 1 and then 0, while the other order uses index 0 twice.
    if (second_first) {
      ASSERT_TRUE(r.picker->answer_open(1, std::nullopt));
      ASSERT_TRUE(r.picker->answer_open(0, there / "a.zip"));
    } else {
      ASSERT_TRUE(r.picker->answer_open(0, there / "a.zip"));
      ASSERT_TRUE(r.picker->answer_open(0, std::nullopt));
    }
    ASSERT_TRUE(*a && *b);
    ASSERT_TRUE((*a)->ok());
    EXPECT_EQ(**(*a), (there / "a.zip").string());
    // Refusing b must not touch a's answer, in whichever order the two come: each request keeps
    // its own callback.
    EXPECT_FALSE((*b)->ok());
    EXPECT_EQ(r.dl().tracker().open_dialogs(), 0);
  }
}

// A page can start downloads with no click (hidden frames, a script): such
// a download is asked about whatever the preferences say, and while its
// question is open the page's further ones are refused, not queued up.
TEST(DownloadPlace, ADownloadWithoutAGestureIsAskedAboutEvenWhenAskingIsOff) {
  for (bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "asking on" : "asking off");
    Rig r;
    // The preference is set both ways because it must make no difference here; it decides only for
    // downloads the user started.
    r.set_ask(ask);
    fs::path there = r.dir.path() / "there";
    fs::create_directories(there);
    auto a = r.request("https://s.test/hidden.zip", "hidden.zip", false);
    ASSERT_EQ(r.picker->open.size(), 1u);
    EXPECT_EQ(r.picker->open[0].spec.title, "另存为");
    EXPECT_EQ(r.picker->open[0].spec.proposed_name, "hidden.zip");
    // The optional is still empty, which is not the same as a refusal: the engine waits for the
    // callback.
    EXPECT_FALSE(*a) << "nothing is decided before the user answers";
    EXPECT_FALSE(fs::exists(r.folder() / "hidden.zip")) << "nothing written while the question is open";
    ASSERT_TRUE(r.picker->answer_open(0, there / "hidden.zip"));
    ASSERT_TRUE(*a && (*a)->ok());
    EXPECT_EQ(**(*a), (there / "hidden.zip").string()) << "the user's answer is kept";
    EXPECT_EQ(r.dl().tracker().open_dialogs(), 0);

    // Refused at the question: refused, nothing made.
    auto b = r.request("https://s.test/again.zip", "again.zip", false);
    ASSERT_EQ(r.picker->open.size(), 1u) << "the first answer freed the question";
    ASSERT_TRUE(r.picker->answer_open(0, std::nullopt));
    ASSERT_TRUE(*b);
    EXPECT_FALSE((*b)->ok());
    EXPECT_TRUE(r.log.has("[download] request https://s.test/again.zip -> " +
                          (r.folder() / "again.zip").string() + " (cancelled by user)"));
    EXPECT_FALSE(fs::exists(r.folder() / "again.zip"));
  }
}

// A page that starts a hundred downloads gets a single dialog. The first request holds the
// question, and the other 99 are refused at once and are not asked about later.
TEST(DownloadPlace, DownloadsWithoutAGestureGetOneQuestionAtATimeAndTheRestAreRefused) {
  Rig r;
  r.set_ask(false);
  std::vector<std::shared_ptr<std::optional<Result<std::string>>>> answers;
  for (int i = 0; i < 100; ++i)
    answers.push_back(r.request("https://s.test/f" + std::to_string(i), "f" + std::to_string(i) + ".bin", false));
  ASSERT_EQ(r.picker->open.size(), 1u) << "one question, not a hundred";
  EXPECT_FALSE(*answers[0]);
  for (int i = 1; i < 100; ++i) {
    ASSERT_TRUE(*answers[i]) << i << " is answered at once";
    EXPECT_FALSE((*answers[i])->ok()) << i;
  }
  EXPECT_TRUE(r.log.has("[download] request https://s.test/f1 -> " + (r.folder() / "f1.bin").string() +
                        " (refused: not started by the user, a question is already open)"));
  // Passes when the folder is missing as well as when it exists but is empty.
  EXPECT_FALSE(fs::exists(r.folder()) && !fs::is_empty(r.folder())) << "no file written";

  // A download the user started is not held up by the question.
  auto clicked = r.request("https://s.test/mine.zip", "mine.zip");
  // Asking is off, so this download goes straight to the folder, and the dialog count below stays
  // at 1.
  ASSERT_TRUE(*clicked && (*clicked)->ok());
  EXPECT_EQ(**(*clicked), (r.folder() / "mine.zip").string());
  EXPECT_EQ(r.picker->open.size(), 1u);

  ASSERT_TRUE(r.picker->answer_open(0, std::nullopt));
  ASSERT_TRUE(*answers[0]);
  EXPECT_FALSE((*answers[0])->ok());
  // The refusals above lasted only while the question was open. Its answer frees the place even
  // though it was a cancel.
  auto next = r.request("https://s.test/later", "later.bin", false);
  EXPECT_EQ(r.picker->open.size(), 1u) << "once answered, the next one is asked again";
  EXPECT_FALSE(*next);
}

TEST(DownloadPlace, WithoutADialogADownloadWithoutAGestureIsRefused) {
  testing::TempDir dir;
  testing::LogLines log;
  // The tracker is built by hand with a list and a folder but no picker, so there is no way to
  // ask. The list is declared first because the tracker keeps a pointer to it.
  DownloadList list(ListDeps{.config = dir.path()});
  DownloadTracker t(TrackerDeps{.list = &list, .config = dir.path()});
  platform::DownloadRequest req;
  req.url = "https://s.test/x";
  req.folder = (dir.path() / "Downloads").string();
  // The gesture flag is left at its default, which counts as not started by the user.
  req.suggested = "x.bin";
  std::optional<Result<std::string>> out;
  t.place(req, [&out](Result<std::string> r) { out = std::move(r); });
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok());
  EXPECT_FALSE(fs::exists(dir.path() / "Downloads" / "x.bin"));
  // The closing bracket matters: the refusal during an open question goes on with a comma after
  // "user", so this text matches only the case without a dialog.
  EXPECT_TRUE(log.has("(refused: not started by the user)"));
}

// ---- records ----

TEST(DownloadTracking, FirstBytesMakeTheRecordShowTheWindowAndEndItDone) {
  Rig r;
  fs::create_directories(r.folder());
  std::string path = (r.folder() / "f.zip").string();
  auto op = r.start("https://s.test/get?f=1");
  op->set_path(path);
  // A report of zero bytes makes no record, so a download that never gets going does not show up
  // in the list.
  op->progress(0, 1000);
  EXPECT_TRUE(r.records().empty()) << "no bytes yet";
  op->progress(100, 1000);
  auto rec = r.records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].state, "active");
  EXPECT_EQ(rec[0].name, "f.zip");
  EXPECT_EQ(rec[0].received, 100u);
  EXPECT_EQ(rec[0].total, 1000u);
  EXPECT_EQ(read_downloads_json(r.config()), rec) << "creation is written";
  EXPECT_TRUE(r.log.has("[dl] start f.zip (" + rec[0].id + ") total=1000"));
  // The window is opened and the badge set by posted work, so neither can be checked before this
  // runs.
  r.shell.run_posted();
  EXPECT_TRUE(r.shell.has_window("downloads")) << "the downloads window opens";
  EXPECT_EQ(r.shell.evals("dock").back(), "window.__dlBadge && window.__dlBadge(true)");

  op->progress(600, 1000);
  EXPECT_EQ(r.records()[0].received, 600u);
  EXPECT_EQ(read_downloads_json(r.config())[0].received, 100u) << "progress is not written";

  // The last report said 600 bytes, but the finished file holds 1000. The end takes the size from
  // the disk, so the record is right even when the final progress report never came.
  ASSERT_TRUE(write_file_atomic(path, std::string(1000, 'x')).ok());
  // State 2 is a completed download; state 1, used further down, is an interrupted one and comes
  // with a reason.
  op->end(2);
  rec = r.records();
  EXPECT_EQ(rec[0].state, "done");
  EXPECT_EQ(rec[0].received, 1000u) << "the size on disk";
  EXPECT_GT(rec[0].endedAt, 0u);
  EXPECT_EQ(read_downloads_json(r.config()), rec);
  EXPECT_TRUE(r.log.has("[dl] done f.zip -> " + path + " (1000)"));
  EXPECT_TRUE(r.log.has("[download] finished success=true https://s.test/get?f=1 path=" + path));
  r.shell.run_posted();
  EXPECT_EQ(r.shell.evals("dock").back(), "window.__dlBadge && window.__dlBadge(false)");
  // A late report of an interruption must not turn a finished record into a cancelled one.
  op->end(1, 26);
  EXPECT_EQ(r.records()[0].state, "done") << "an ended record keeps its state";
}

TEST(DownloadTracking, WithoutALengthTotalStaysZeroAndReceivedIsTheSizeOnDisk) {
  Rig r;
  fs::create_directories(r.folder());
  std::string path = (r.folder() / "chunked.bin").string();
  auto op = r.start("https://s.test/chunked.bin");
  op->set_path(path);
  // A total of 0 means that the length is not known. It stays 0 to the end and is not filled in
  // from the size received.
  op->progress(4096, 0);
  op->progress(8192, 0);
  EXPECT_EQ(r.records()[0].total, 0u);
  ASSERT_TRUE(write_file_atomic(path, std::string(9000, 'x')).ok());
  // The operation still counts 8192 bytes when it ends, while the file has 9000; the file's size
  // is the one recorded.
  op->set(8192, 0);
  op->end(2);
  EXPECT_EQ(r.records()[0].total, 0u);
  EXPECT_EQ(r.records()[0].received, 9000u);
}

TEST(DownloadTracking, ADownloadDoneBeforeAnyProgressIsRecordedDoneAndOneInterruptedWithoutBytesIsNot) {
  Rig r;
  auto quick = r.start("https://s.test/a/b/?x=1");
  // Completion makes the record by itself when no progress came before it, as with a very small
  // file. The name comes from the address: the query is cut, the closing slash skipped, and "b" is
  // left.
  quick->end(2);
  auto rec = r.records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].state, "done");
  EXPECT_EQ(rec[0].name, "b") << "no path: the name from the address";

  auto failed = r.start("https://s.test/c.zip");
  // An interruption before any bytes leaves a log line and no record, so the count stays at 1.
  failed->end(1, 12);
  EXPECT_EQ(r.records().size(), 1u);
  EXPECT_TRUE(r.log.has("[download] finished success=false https://s.test/c.zip path=<none>"));
}

TEST(DownloadTracking, TheInterruptReasonGivesTheStateAndItsText) {
  struct Case {
    int reason;
    const char* state;
    const char* error;
  };
  // Of these reasons 26 alone counts as the user's cancel; the others are failures. 0 and 99 have
  // no text of their own and share the general one.
  const Case cases[] = {{26, "cancelled", "已取消"}, {13, "failed", "连接超时"}, {0, "failed", "下载失败"},
                        {2, "failed", "没有写入权限"}, {12, "failed", "网络中断"}, {99, "failed", "下载失败"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Rig r;
    auto op = r.start("https://s.test/f.zip");
    // The bytes must come first: an interruption without a record would leave no state or text to
    // check.
    op->progress(10, 100);
    op->end(1, c.reason);
    auto rec = r.records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].state, c.state);
    EXPECT_EQ(rec[0].error, c.error);
    EXPECT_TRUE(r.log.has("[dl] reason=" + std::to_string(c.reason)));
    EXPECT_EQ(read_downloads_json(r.config()), rec);
  }
}

TEST(DownloadTracking, ASecondOperationWithTheSameResultPathAdoptsTheRunningRecord) {
  Rig r;
  auto first = r.start("https://s.test/f.zip");
  first->set_path("/d/f.zip");
  first->progress(10, 100);
  // The same path while the first record is still running: the new operation takes that record
  // over, so received goes from 10 to 50 and no second line appears in the list.
  auto again = r.start("https://s.test/f.zip");
  again->set_path("/d/f.zip");
  again->progress(50, 100);
  auto rec = r.records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].received, 50u);
  // The record follows the new operation: cancelling reaches it.
  ASSERT_TRUE(r.call("cancel_download", {{"id", rec[0].id}}).ok);
  r.shell.run_posted();
  EXPECT_EQ(again->cancels(), 1);
  EXPECT_EQ(first->cancels(), 0);
}

TEST(DownloadTracking, CancelReachesTheOperationOnTheMainThreadAndItsEndFinishesTheRecord) {
  Rig r;
  auto op = r.start("https://s.test/f.zip");
  op->progress(10, 100);
  std::string id = r.records()[0].id;
  ASSERT_TRUE(r.call("cancel_download", {{"id", id}}).ok);
  // The command may arrive on another thread, while the engine's operation is to be called on the
  // main one; so it answers at once and the call waits in the posted work.
  EXPECT_EQ(op->cancels(), 0) << "posted, not called inside the command";
  r.shell.run_posted();
  EXPECT_EQ(op->cancels(), 1);
  EXPECT_EQ(r.records()[0].state, "active") << "the record ends with the engine's report";
  op->end(1, 26);
  EXPECT_EQ(r.records()[0].state, "cancelled");
  EXPECT_EQ(r.records()[0].error, "已取消");
  // Cancelling an ended download still answers without an error, but no longer reaches the
  // operation.
  ASSERT_TRUE(r.call("cancel_download", {{"id", id}}).ok);
  r.shell.run_posted();
  EXPECT_EQ(op->cancels(), 1) << "an ended download is not cancelled again";

  auto stubborn = r.start("https://s.test/g.zip");
  stubborn->progress(10, 100);
  stubborn->fail_cancel("refused");
  // New records go to the front, so index 0 is g.zip and not the cancelled f.zip.
  ASSERT_TRUE(r.call("cancel_download", {{"id", r.records()[0].id}}).ok);
  r.shell.run_posted();
  EXPECT_TRUE(r.log.has("[dl] cancel failed: refused"));
}

// ---- the sweep ----

TEST(DownloadSweep, AStallWithAReasonEndsAfter30SecondsAndASlowDownloadNever) {
  Rig r;
  auto stalled = r.start("https://s.test/stalled.zip");
  stalled->progress(100, 1000);
  auto slow = r.start("https://s.test/slow.zip");
  slow->progress(100, 1000);
  // The operation stays in state 0, not ended, but now carries an interrupt reason. The sweep
  // needs both this reason and a standstill before it ends a download.
  stalled->set_state(0, 12);
  DownloadTracker& t = r.dl().tracker();
  // The first pass notes the byte count, and the stall is timed from there: 29 s later the record
  // is still active, at 30 s it fails.
  t.poll();  // both seen at 100 bytes
  r.clock.sleep_for(std::chrono::seconds(29));
  t.poll();
  for (const Download& d : r.records()) EXPECT_EQ(d.state, "active") << d.name;
  r.clock.sleep_for(std::chrono::seconds(1));
  t.poll();
  auto rec = r.records();
  ASSERT_EQ(rec.size(), 2u);
  // The slow download was started later and stands in front, so the stalled one is at index 1.
  EXPECT_EQ(rec[1].name, "stalled.zip");
  EXPECT_EQ(rec[1].state, "failed");
  EXPECT_EQ(rec[1].error, "网络中断");
  EXPECT_TRUE(r.log.has("[dl] sweep: " + rec[1].id + " stalled at 100 bytes, reason 12"));
  // The slow download has had no new bytes for well over ten minutes, but without a reason from
  // the engine it may still go on.
  r.clock.sleep_for(std::chrono::minutes(10));
  t.poll();
  EXPECT_EQ(r.records()[0].state, "active") << "no reason: never ended by the sweep";
}

TEST(DownloadSweep, NewBytesRestartTheStallClockAndAMissedEndIsFinished) {
  Rig r;
  auto op = r.start("https://s.test/f.zip");
  op->progress(100, 1000);
  op->set_state(0, 13);
  DownloadTracker& t = r.dl().tracker();
  t.poll();
  r.clock.sleep_for(std::chrono::seconds(20));
  // The count goes from 100 to 200 at 20 s and the pass that sees it starts the time again. At 40
  // s the stall is 20 s old; counted from the first pass it would be 40 s and the record would
  // have failed.
  op->set(200, 1000);
  t.poll();
  r.clock.sleep_for(std::chrono::seconds(20));
  t.poll();
  EXPECT_EQ(r.records()[0].state, "active") << "20 s since the last new bytes";
  // The engine completed it without a state report.
  op->set_state(2);
  t.poll();
  EXPECT_EQ(r.records()[0].state, "done");
  EXPECT_TRUE(r.log.has("[dl] sweep: " + r.records()[0].id + " ended without a state change"));
  // A state that cannot be read ends nothing.
  auto unreadable = r.start("https://s.test/g.zip");
  unreadable->progress(5, 0);
  // The reason alone, even 26, must not end a record while the state is unknown.
  unreadable->set_state(std::nullopt, 26);
  r.clock.sleep_for(std::chrono::minutes(1));
  t.poll();
  t.poll();
  EXPECT_EQ(r.records()[0].state, "active");
}

// Progress reports, sweep passes and cancels at once: the list, the
// operations table and the stalls are each locked on their own (run under
// ThreadSanitizer in CI).
TEST(DownloadSweep, ProgressSweepAndCancelAtOnce) {
  Rig r;
  std::vector<std::shared_ptr<platform::FakeSiteDownload>> ops;
  for (int i = 0; i < 4; ++i) {
    ops.push_back(r.start("https://s.test/f" + std::to_string(i) + ".zip"));
    // One byte each makes the four records now, so that their ids can be collected before the
    // threads start.
    ops.back()->progress(1, 1000);
  }
  std::vector<std::string> ids;
  for (const Download& d : r.records()) ids.push_back(d.id);
  DownloadTracker& t = r.dl().tracker();
  std::thread progress([&] {
    for (std::uint64_t n = 2; n < 400; ++n)
      for (auto& op : ops) op->progress(n, 1000);
  });
  std::thread sweep([&] {
    for (int n = 0; n < 200; ++n) t.poll();
  });
  std::thread cancel([&] {
    // The ids are taken in turn, so each download gets 50 of the 200 cancels.
    for (int n = 0; n < 200; ++n) t.cancel(ids[static_cast<std::size_t>(n) % ids.size()]);
  });
  progress.join();
  sweep.join();
  cancel.join();
  // The cancels are only posted while the threads run and reach the operations here, after the
  // joins. The fake does not end a download on cancel, so the records stay active and all 200
  // calls are counted.
  r.shell.run_posted();
  int cancels = 0;
  for (auto& op : ops) cancels += op->cancels();
  EXPECT_EQ(cancels, 200);
  // The last progress report is n = 399. A lower number would mean that a sweep or a cancel had
  // put an older count back.
  for (const Download& d : r.records()) EXPECT_EQ(d.received, 399u);
}

// ---- names ----

TEST(DownloadNames, DefaultAndRecordNamesFromTheAddress) {
  // The two functions differ on a closing slash: default_download_name gives up and answers
  // "download", while record_name goes back to the last part that is not empty, here "b". Both cut
  // the query first, so a slash inside it is not taken for part of the path.
  EXPECT_EQ(default_download_name("https://s.test/files/report%20v2.pdf?q=1#x"), "report_20v2.pdf");
  EXPECT_EQ(default_download_name("https://s.test/files/"), "download");
  EXPECT_EQ(default_download_name("https://s.test"), "download");
  EXPECT_EQ(default_download_name("https://s.test?x=/a.zip"), "download");
  EXPECT_EQ(record_name("", "https://s.test/a/b/?q=/c"), "b");
  // A known path wins over the address.
  EXPECT_EQ(record_name("/d/x.zip", "https://s.test/a"), "x.zip");
  EXPECT_EQ(record_name("", ""), "download");
  EXPECT_EQ(reason_text(27), "应用退出");
  // Reasons without a text of their own, negative ones included, get the general failure text.
  EXPECT_EQ(reason_text(-1), "下载失败");
  EXPECT_EQ(reason_text(30), "下载失败");
}

}  // namespace
}  // namespace tavix::downloads
