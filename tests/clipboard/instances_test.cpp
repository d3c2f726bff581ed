// Two instances of the program on one configuration folder: two history
// objects on the same folder, each with its own list, as two processes have.
#include <thread>
#include <vector>

#include "clipboard/history_fixture.h"
#include "records/codec.h"

namespace tavix::clipboard {
namespace {
namespace fs = std::filesystem;
using testing::HistoryTest;
using testing::slurp;

class TwoInstances : public HistoryTest {
 protected:
  std::unique_ptr<ClipHistory> other = make();

  std::vector<ClipEntry> on_disk() {
    auto list = read_json_text<std::vector<ClipEntry>>(slurp(json()));
    EXPECT_TRUE(list.ok());
    return list.ok() ? *list : std::vector<ClipEntry>{};
  }
  const ClipEntry* disk_entry(const std::vector<ClipEntry>& list, const std::string& id) {
    for (const ClipEntry& e : list)
      if (e.id == id) return &e;
    return nullptr;
  }
  std::string other_text(const std::string& t) { return other->store(TextCapture{t}); }
};

TEST_F(TwoInstances, APinSurvivesTheOthersCapture) {
  std::string pinned = text("keep me");
  other->ensure_loaded();  // both running before the pin
  ASSERT_TRUE(h->set_fav(pinned, true).ok());
  std::string b = other_text("captured by the other");

  auto disk = on_disk();
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0].id, b);
  ASSERT_TRUE(disk_entry(disk, pinned));
  EXPECT_TRUE(disk_entry(disk, pinned)->fav);
  // The other instance took the pin into its own list too.
  auto found = other->find(pinned);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->fav);

  // And the first one's next change keeps the other's capture.
  text("third");
  disk = on_disk();
  EXPECT_EQ(disk.size(), 3u);
  EXPECT_TRUE(disk_entry(disk, b));
  EXPECT_TRUE(disk_entry(disk, pinned)->fav);
}

TEST_F(TwoInstances, TheOthersEntryFilesOutliveARestart) {
  h->ensure_loaded();
  other->ensure_loaded();
  std::string b = other_text("the other's text");
  std::string img = other->store(testing::image_capture(testing::rgb24_dib(2, 2)));
  std::string a = text("mine");  // written from a list that had not seen b or img
  restart();                      // the start sweeps files no list names
  for (auto p : {txt(b), txt(a), bmp(img), bmp(img, true)}) EXPECT_TRUE(fs::exists(p)) << p;
  auto disk = on_disk();
  EXPECT_TRUE(disk_entry(disk, b));
  EXPECT_TRUE(disk_entry(disk, img));
  EXPECT_EQ(h->full_text(b), "the other's text");
}

TEST_F(TwoInstances, RemovalsOnEitherSideStayRemoved) {
  std::string x = text("x");
  std::string y = text("y");
  other->ensure_loaded();
  h->remove(x);           // removed here while the other still lists it
  other->remove(y);       // removed there while this one still lists it
  ++now;                  // ids are made of the time: x's own id is not made again
  other_text("z");        // the other's list must not bring x back
  text("w");              // nor this one's y
  auto disk = on_disk();
  EXPECT_FALSE(disk_entry(disk, x));
  EXPECT_FALSE(disk_entry(disk, y));
  EXPECT_EQ(disk.size(), 2u);
  EXPECT_FALSE(fs::exists(txt(x)));
  EXPECT_FALSE(fs::exists(txt(y)));
}

TEST_F(TwoInstances, OwnChangesWinOverTheFileForTheSameEntry) {
  std::string e = text("shared");
  other->ensure_loaded();
  ASSERT_TRUE(other->set_fav(e, true).ok());
  // This instance unpins after it: its change is the newer one.
  ASSERT_TRUE(h->set_fav(e, true).ok());  // already pinned once merged: nothing to change
  ASSERT_TRUE(h->set_fav(e, false).ok());
  EXPECT_FALSE(disk_entry(on_disk(), e)->fav);
  other_text("later");
  EXPECT_FALSE(disk_entry(on_disk(), e)->fav);
}

TEST_F(TwoInstances, CapturesAtTheSameTimeAreAllKept) {
  h->ensure_loaded();
  other->ensure_loaded();
  constexpr int kEach = 40;
  auto run = [](ClipHistory* hist, const char* who) {
    for (int i = 0; i < kEach; ++i) hist->store(TextCapture{std::string(who) + std::to_string(i)});
  };
  std::thread t1(run, h.get(), "a");
  std::thread t2(run, other.get(), "b");
  t1.join();
  t2.join();
  auto disk = on_disk();
  EXPECT_EQ(disk.size(), 2u * kEach);
  std::set<std::string> ids;
  for (const ClipEntry& e : disk) {
    ids.insert(e.id);
    EXPECT_TRUE(fs::exists(txt(e.id))) << e.id;
  }
  EXPECT_EQ(ids.size(), disk.size());  // the same clock in both: no id given twice
}

}  // namespace
}  // namespace tavix::clipboard
