// Many threads storing, pinning, deleting and moving at once: afterwards
// clipboard.json holds exactly the list in memory, and every listed entry's
// files are on disk.
#include <random>
#include <thread>

#include "clipboard/history_fixture.h"
#include "records/codec.h"

namespace tavix::clipboard {
namespace {
namespace fs = std::filesystem;
using testing::HistoryTest;

TEST_F(HistoryTest, ConcurrentChangesLeaveFileAndListInAgreement) {
  constexpr int kThreads = 8;
  constexpr int kOps = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::mt19937 rng(static_cast<unsigned>(t * 7919 + 1));
      for (int i = 0; i < kOps; ++i) {
        int pick = static_cast<int>(rng() % 40);  // a small pool: stores often meet old content
        switch (rng() % 6) {
          case 0:
          case 1: text("clip " + std::to_string(pick)); break;
          case 2: h->store(testing::image_capture(testing::rgb24_dib(1 + pick % 5, 1 + pick % 3))); break;
          case 3: {
            auto rows = h->rows();
            if (!rows.empty()) (void)h->set_fav(rows[rng() % rows.size()].id, rng() % 2);
            break;
          }
          case 4: {
            auto rows = h->rows();
            if (!rows.empty()) h->remove(rows[rng() % rows.size()].id);
            break;
          }
          default: {
            auto rows = h->rows();
            if (!rows.empty()) h->move_to_top(rows[rng() % rows.size()].id);
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  auto on_disk = read_json_text<std::vector<ClipEntry>>(testing::slurp(json()));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  std::vector<ClipRow> from_disk;
  for (const auto& e : *on_disk) from_disk.push_back(clip_row(e));
  EXPECT_EQ(from_disk, h->rows());
  for (const ClipEntry& e : *on_disk) {
    if (e.kind == "image") {
      EXPECT_TRUE(fs::exists(bmp(e.id))) << e.id;
      EXPECT_TRUE(fs::exists(bmp(e.id, true))) << e.id;
    } else {
      EXPECT_TRUE(fs::exists(txt(e.id))) << e.id;
    }
  }
  // And nothing is left of entries that are gone.
  size_t files = 0;
  for (auto& d : {config() / "cliptxt", config() / "clipimg"})
    for ([[maybe_unused]] auto& f : fs::directory_iterator(d)) ++files;
  size_t images = 0;
  for (const ClipEntry& e : *on_disk) images += e.kind == "image";
  EXPECT_EQ(files, on_disk->size() + images);
}

}  // namespace
}  // namespace tavix::clipboard
