/*
 * Checks the clipboard history through its public calls and through the files it leaves:
 * clipboard.json, the full texts and the bitmaps. The fixture supplies a clock that moves only
 * when a test sets it, and a counter of pushes to the panel. Tests for loading write the files
 * first and then call restart(), which puts a fresh object on the same folder. Whether a file was
 * rewritten is read from its inode, and whether a change was announced from the push count.
 */
#include "clipboard/history.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "clipboard/history_fixture.h"
#include "core/log.h"
#include "records/codec.h"

namespace tavix::clipboard {
namespace {
namespace fs = std::filesystem;
using testing::HistoryTest;
using testing::slurp;
using testing::spit;

// st starts zeroed, so a failed stat reports the path and yields 0.
ino_t inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Builds an entry as it would be saved, with a hash and size that match its text. The text is
// copied into the entry, not moved, because the hash and size still need it.
ClipEntry stored(std::string id, std::string kind, std::string text, bool fav = false) {
  ClipEntry e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.text = text;
  e.hash = clip_content_hash(e.kind, text);
  e.size = text.size();
  e.fav = fav;
  return e;
}

TEST_F(HistoryTest, SameTextTwiceKeepsTheEntryAndWritesNothing) {
  std::string id = text("hello");
  // An id is the clock in hexadecimal, a dash and a counter.
  EXPECT_EQ(id, "1000-0");
  int pushed = pushes;
  // Files are replaced by a rename, so an untouched file keeps its inode.
  auto json_inode = inode(json());
  auto txt_inode = inode(txt(id));
  now = 0x2000;
  EXPECT_EQ(text("hello"), id);
  EXPECT_EQ(inode(json()), json_inode);
  EXPECT_EQ(inode(txt(id)), txt_inode);
  EXPECT_EQ(pushes, pushed);
  // The clock has moved to 0x2000, but a repeat of the top entry does not touch its time.
  EXPECT_EQ(h->rows().at(0).at, 0x1000u);
}

TEST_F(HistoryTest, PicturesStoredAgainLeaveOnlyTheirEntriesFiles) {
  auto names = [this] {
    std::set<std::string> out;
    for (auto& f : fs::directory_iterator(config() / "clipimg")) out.insert(f.path().filename().string());
    return out;
  };
  const std::string a_dib = testing::rgb24_dib(20, 10), b_dib = testing::rgb24_dib(10, 20);
  std::string a = h->store(testing::image_capture(a_dib));
  auto a_inode = inode(bmp(a));
  // The same picture on top: its bitmap is not replaced, nothing is left over.
  now = 0x2000;
  // The picture is already the top entry, so this store takes the path that changes nothing.
  EXPECT_EQ(h->store(testing::image_capture(a_dib)), a);
  EXPECT_EQ(inode(bmp(a)), a_inode);
  EXPECT_EQ(names(), (std::set<std::string>{a + ".bmp", a + "-t.bmp"}));
  // Moved up under its own id: the bitmap is rewritten in place of the old.
  std::string b = h->store(testing::image_capture(b_dib));
  // b is now on top, so this store has to move a up, which rewrites its files under the same
  // names.
  EXPECT_EQ(h->store(testing::image_capture(a_dib)), a);
  EXPECT_EQ(ids(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(slurp(bmp(a)).substr(14), a_dib);
  EXPECT_EQ(names(), (std::set<std::string>{a + ".bmp", a + "-t.bmp", b + ".bmp", b + "-t.bmp"}));
}

TEST_F(HistoryTest, ABAMovesTheEntryUpWithItsIdAndPin) {
  std::string a = text("A");
  ASSERT_TRUE(h->set_fav(a, true).ok());
  std::string b = text("B");
  auto txt_inode = inode(txt(a));
  now = 0x5000;
  EXPECT_EQ(text("A"), a);
  EXPECT_EQ(ids(), (std::vector<std::string>{a, b}));
  auto top = h->find(a);
  EXPECT_TRUE(top->fav);
  EXPECT_EQ(top->at, 0x5000u);
  EXPECT_EQ(slurp(txt(a)), "A");
  EXPECT_NE(inode(txt(a)), txt_inode);  // rewritten
  // No counter value was used for the move.
  EXPECT_EQ(text("C"), "5000-2");
}

// The file list is saved as paths joined by newlines, so its bytes equal the text's. The kind has
// to take part in the comparison to keep them apart, and size counts paths here, not bytes.
TEST_F(HistoryTest, TextAndFilesWithTheSameBytesAreDifferent) {
  std::string t = text("/a\n/b");
  std::string f = h->store(FilesCapture{{"/a", "/b"}});
  EXPECT_NE(t, f);
  auto e = h->find(f);
  EXPECT_EQ(e->kind, "files");
  EXPECT_EQ(e->size, 2u);
  EXPECT_EQ(slurp(txt(f)), "/a\n/b");
  EXPECT_EQ(h->full_text(f), "/a\n/b");
}

TEST_F(HistoryTest, AHashCollisionIsNotMerged) {
  // A stored entry whose hash is that of "B" but whose content is "A".
  ClipEntry e = stored("1-0", "text", "A");
  // Storing "B" will find this hash, so the content must be compared too. Merging on the hash
  // alone would return 1-0 and lose the new text.
  e.hash = clip_content_hash("text", "B");
  spit(json(), write_pretty(std::vector<ClipEntry>{e}));
  spit(txt("1-0"), "A");
  restart();
  std::string id = text("B");
  EXPECT_NE(id, "1-0");
  EXPECT_EQ(ids(), (std::vector<std::string>{id, "1-0"}));
  EXPECT_EQ(slurp(txt("1-0")), "A");
}

TEST(ClipPreview, Cases) {
  // CRLF becomes LF, outer white space goes, and a third newline in a run is dropped. Blanks
  // between newlines do not restart the count: in the fourth case the newline after the tab is the
  // third, so the tab stays and that newline goes. The cut is at 600 characters, not bytes: one
  // three-byte character plus 599 letters.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\n\r\n\r\nb", "a\n\nb"},
      {"  x  ", "x"},
      {std::string(1000, 'y'), std::string(600, 'y')},
      {"a\n \n\t\nb", "a\n \n\tb"},
      {"\xE4\xB8\xAD" + std::string(700, 'z'), "\xE4\xB8\xAD" + std::string(599, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_preview(c.in), c.out) << c.in.substr(0, 20);
}

TEST_F(HistoryTest, The501stEntryDropsTheOldestUnpinnedOne) {
  std::string first = text("t0");
  std::string second = text("t1");
  ASSERT_TRUE(h->set_fav(first, true).ok());
  // Adds 499 texts to the two above, so the last store brings the list to 501 and forces one entry
  // out. The pinned t0 is older, so t1 has to go.
  for (int i = 2; i <= 500; ++i) text("t" + std::to_string(i));
  auto list = ids();
  EXPECT_EQ(list.size(), 500u);
  EXPECT_EQ(list.back(), first);  // pinned: kept
  EXPECT_FALSE(h->find(second));
  EXPECT_FALSE(fs::exists(txt(second)));
}

TEST_F(HistoryTest, The51stUnpinnedImageDropsTheOldestImage) {
  std::string old_text = text("older than every image");
  std::string pinned = h->store(testing::image_capture(testing::rgb24_dib(1, 1)));
  ASSERT_TRUE(h->set_fav(pinned, true).ok());
  std::vector<std::string> imgs;
  // Each width gives different content, so none of the 51 pictures is merged with another.
  for (int i = 2; i <= 52; ++i) imgs.push_back(h->store(testing::image_capture(testing::rgb24_dib(i, 1))));
  EXPECT_TRUE(h->find(old_text));
  EXPECT_TRUE(h->find(pinned));
  EXPECT_FALSE(h->find(imgs.front()));
  EXPECT_FALSE(fs::exists(bmp(imgs.front())));
  EXPECT_FALSE(fs::exists(bmp(imgs.front(), true)));
  EXPECT_TRUE(fs::exists(bmp(imgs.back(), true)));
  // One text, one pinned picture and 50 unpinned ones. The picture limit left the older text alone
  // and did not count the pinned picture.
  EXPECT_EQ(h->rows().size(), 52u);
}

TEST_F(HistoryTest, PinnedEntriesOverTheLimit) {
  std::vector<ClipEntry> all;
  // The entries share one text and so one hash, yet they all survive loading; only their ids must
  // differ.
  for (int i = 0; i < 501; ++i) all.push_back(stored("a-" + std::to_string(i), "text", "p", true));
  spit(json(), write_pretty(all));
  restart();
  EXPECT_EQ(h->rows().size(), 501u);  // loading keeps 501 pinned

  // Unpinning does not trim until the next store.
  ASSERT_TRUE(h->set_fav("a-0", false).ok());
  EXPECT_EQ(h->rows().size(), 501u);
  // The next store trims every unpinned entry while the list is over 500:
  // the unpinned one and the new one.
  std::string next = text("next");
  // 501 loaded plus the new one make 502, less the two unpinned.
  EXPECT_EQ(h->rows().size(), 500u);
  EXPECT_FALSE(h->find("a-0"));
  EXPECT_FALSE(h->find(next));
}

TEST_F(HistoryTest, A500PinnedHistoryDropsANewEntryAtOnce) {
  std::vector<ClipEntry> all;
  for (int i = 0; i < 500; ++i) all.push_back(stored("b-" + std::to_string(i), "text", "p", true));
  spit(json(), write_pretty(all));
  restart();
  std::string id = text("new");
  // The new entry is the only unpinned one among 501, so it is trimmed within its own store. A
  // caller may therefore receive an id that can no longer be found.
  EXPECT_FALSE(h->find(id));
  EXPECT_FALSE(fs::exists(txt(id)));
  EXPECT_EQ(h->rows().size(), 500u);
}

TEST_F(HistoryTest, TheCounterStartsAtZeroWhateverIsLoaded) {
  spit(json(), write_pretty(std::vector<ClipEntry>{stored("ff-9", "text", "x")}));
  restart();
  EXPECT_EQ(text("one"), "1000-0");
  EXPECT_EQ(text("two"), "1000-1");
}

TEST_F(HistoryTest, AClockSetBackGivesDistinctIds) {
  spit(json(), write_pretty(std::vector<ClipEntry>{stored("1000-0", "text", "x"), stored("1000-1", "text", "y")}));
  restart();
  std::string id = text("z");
  // The clock still reads 0x1000 and the counter starts at 0, so the first two candidates are
  // taken by loaded entries and must be skipped.
  EXPECT_EQ(id, "1000-2");
  EXPECT_EQ(h->rows().size(), 3u);
}

TEST_F(HistoryTest, PinningToTheSameValueWritesNothing) {
  std::string id = text("x");
  int pushed = pushes;
  // With the file gone, a write of any kind would bring it back and be seen.
  fs::remove(json());
  EXPECT_TRUE(h->set_fav(id, false).ok());
  EXPECT_FALSE(fs::exists(json()));
  EXPECT_EQ(pushes, pushed);
  auto r = h->set_fav("nope", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "这条记录已经不在了");
}

TEST_F(HistoryTest, MoveToTop) {
  std::string a = text("a");
  now = 0x2000;
  std::string b = text("b");
  int pushed = pushes;
  h->move_to_top(b);  // already the top
  EXPECT_EQ(pushes, pushed);
  h->move_to_top(a);
  EXPECT_EQ(ids(), (std::vector<std::string>{a, b}));
  // Moving changes the position only, unlike storing the same text again, which also sets a new
  // time. The list order therefore cannot be rebuilt from the times.
  EXPECT_EQ(h->find(a)->at, 0x1000u);
  EXPECT_EQ(h->find(b)->at, 0x2000u);
  // Reads the file back to show that the new order is saved, not just held in memory.
  auto on_disk = read_json_text<std::vector<ClipEntry>>(slurp(json()));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->front().id, a);
}

TEST_F(HistoryTest, ClearRemovesPinnedEntriesAndStrayFiles) {
  std::string a = text("a");
  ASSERT_TRUE(h->set_fav(a, true).ok());
  std::string img = h->store(testing::image_capture(testing::rgb24_dib(2, 2)));
  // These files belong to no entry, so deleting by entry would miss them. The .png beside them has
  // a foreign extension and must stay.
  spit(config() / "clipimg" / "stray.bmp", "x");
  spit(config() / "cliptxt" / "stray.txt", "x");
  spit(config() / "clipimg" / "keep.png", "x");
  h->clear();
  EXPECT_TRUE(h->rows().empty());
  EXPECT_EQ(slurp(json()), "[]");
  for (auto p : {txt(a), bmp(img), bmp(img, true), config() / "clipimg" / "stray.bmp",
                 config() / "cliptxt" / "stray.txt"})
    EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(config() / "clipimg" / "keep.png"));
}

TEST_F(HistoryTest, DeleteRemovesTheEntryAndItsFiles) {
  std::string img = h->store(testing::image_capture(testing::rgb24_dib(2, 2)));
  h->remove("unknown");
  h->remove(img);
  EXPECT_TRUE(h->rows().empty());
  EXPECT_FALSE(fs::exists(bmp(img)));
  EXPECT_FALSE(fs::exists(bmp(img, true)));
}

TEST_F(HistoryTest, ClipboardJsonIsWrittenThroughTheRecordCodec) {
  std::string id = text("x");
  std::string on_disk = slurp(json());
  auto list = read_json_text<std::vector<ClipEntry>>(on_disk);
  ASSERT_TRUE(list.ok());
  // Decoding and encoding again must reproduce the file byte for byte.
  EXPECT_EQ(on_disk, write_pretty(*list));
  EXPECT_EQ(list->at(0).id, id);
  EXPECT_EQ(list->at(0).hash, clip_content_hash("text", "x"));
}

TEST_F(HistoryTest, AnUnreadableClipboardJsonIsKeptAsideAndNothingIsSwept) {
  // A valid entry with 11 fields. The first case puts a byte-order mark in front of it; the last
  // uses the array form with 12 values, one too many.
  const std::string entry = R"({"id":"1-0","kind":"text","text":"a","files":[],"w":0,"h":0,"size":1,"hash":"0","fmt":0,"at":1,"fav":false})";
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[" + entry + "]"},
      {"repeated key", R"([{"id":"1-0","id":"1-1"}])"},
      {"12 values", R"([["1-0","text","a",[],0,0,1,"0",0,1,false,1]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the .bad copy of the previous case, which would otherwise influence this one.
    fs::remove_all(config());
    spit(json(), c.json);
    spit(txt("1-0"), "a");
    // No entry names 2-0, so an ordinary start would sweep these files.
    spit(bmp("2-0"), "BM");
    spit(bmp("2-0", true), "BM");
    std::vector<std::string> lines;
    set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
    restart();
    // rows() needs the loaded list, so the load and its log lines happen while the sink is still
    // set.
    EXPECT_TRUE(h->rows().empty());
    // The sink refers to lines, which ends with this loop pass.
    set_log_sink(nullptr);
    EXPECT_EQ(slurp(config() / "clipboard.json.bad"), c.json);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[clip] ", 0), 0u) << lines[0];
    for (auto p : {txt("1-0"), bmp("2-0"), bmp("2-0", true)}) EXPECT_TRUE(fs::exists(p)) << p;

    // While the damaged copy is there, a later start sweeps nothing either.
    text("new");
    // The store above wrote a readable clipboard.json, so just the .bad copy is left to hold the
    // sweep back.
    restart();
    EXPECT_EQ(h->rows().size(), 1u);
    for (auto p : {txt("1-0"), bmp("2-0"), bmp("2-0", true)}) EXPECT_TRUE(fs::exists(p)) << p;
  }
}

TEST_F(HistoryTest, AStartSweepsFilesOfUnknownIds) {
  ClipEntry img = stored("3-0", "image", "");
  spit(json(), write_pretty(std::vector<ClipEntry>{stored("1-0", "text", "a"), img}));
  // 1-0 is known, but as a text, so its bitmap counts as a stray: the picture folder is checked
  // against image entries alone.
  for (auto p : {txt("1-0"), txt("9-9"), bmp("3-0"), bmp("3-0", true), bmp("9-9"), bmp("1-0")}) spit(p, "x");
  restart();
  h->ensure_loaded();
  for (auto p : {txt("1-0"), bmp("3-0"), bmp("3-0", true)}) EXPECT_TRUE(fs::exists(p)) << p;
  for (auto p : {txt("9-9"), bmp("9-9"), bmp("1-0")}) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(HistoryTest, AStartRemovesTempFilesOfAGoneWriterEvenWithoutASweep) {
  // Forks a child that exits at once, to get a process id whose owner is no longer running. _exit
  // skips the parent's exit handlers and buffered output, and the wait that follows reaps the
  // child so its id does not linger as a zombie.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The digits after .tmp are the writer's process id, which ties the leftover to the ended child.
  const fs::path left = config() / "clipimg" / ("staged.tmp" + std::to_string(gone) + ".0");
  spit(left, "a picture cut short");
  spit(bmp("9-9"), "x");
  spit(config() / "clipboard.json.bad", "[");  // no sweep while it is there
  restart();
  h->ensure_loaded();
  EXPECT_FALSE(fs::exists(left));
  // This file belongs to no entry and still exists, so the temp file was removed separately from
  // the sweep.
  EXPECT_TRUE(fs::exists(bmp("9-9")));
}

TEST_F(HistoryTest, AMalformedIdIsDroppedAndNothingOutsideIsTouched) {
  spit(json(), write_pretty(std::vector<ClipEntry>{stored("../x", "image", ""), stored("1-0", "text", "a"),
                                                   stored("1-0", "text", "dup")}));
  // Appending .bmp to "../x" inside clipimg leads to config/x.bmp, so these files lie exactly
  // where an unchecked id would reach.
  spit(config() / "x.txt", "outside");
  spit(config() / "x.bmp", "outside");
  spit(config() / "x-t.bmp", "outside");
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  restart();
  EXPECT_EQ(ids(), (std::vector<std::string>{"1-0"}));
  set_log_sink(nullptr);
  // Two entries were dropped, the malformed one and the second 1-0, and two lines are expected.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[clip] ", 0), 0u);
  // The bad id is passed in directly as well, since it must not reach the file system by this way
  // either.
  h->remove("../x");
  h->clear();
  for (auto n : {"x.txt", "x.bmp", "x-t.bmp"}) EXPECT_EQ(slurp(config() / n), "outside");
}

TEST_F(HistoryTest, StatusCountsImagesAndTheirBytes) {
  text("a");
  std::string dib = testing::rgb24_dib(2, 2);
  h->store(testing::image_capture(dib));
  h->set_listening(true);
  ClipStatus s = h->status(false);
  // Two entries, one of them a picture. The byte count equals the DIB's size, without the 14-byte
  // file header or the thumbnail.
  EXPECT_EQ(s, (ClipStatus{false, true, 2, 1, dib.size()}));
}

}  // namespace
}  // namespace tavix::clipboard
