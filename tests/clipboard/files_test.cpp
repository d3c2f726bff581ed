/*
 * Checks the files kept beside the clipboard history: which ones a sweep removes, which ids may
 * become file names, and what the stored bitmaps, thumbnails and texts contain. The sweep and id
 * tests call the helpers directly, while the others store through the history and then read its
 * folder.
 */
#include "clipboard/entry_files.h"

#include "clipboard/history_fixture.h"

namespace tavix::clipboard {
namespace {
namespace fs = std::filesystem;
using testing::HistoryTest;

TEST(SweepClipFiles, KeepsTheKeepSetsBitmapAndThumbnailOnly) {
  testing::TempDir dir;
  for (auto n : {"a.bmp", "a-t.bmp", "b.bmp", "-t.bmp", "a.png", "A.BMP"}) testing::spit(dir / n, "x");
  // The keep set holds bare ids, so "a" covers both a.bmp and a-t.bmp. The extension match is
  // case-sensitive, which leaves A.BMP alone.
  sweep_clip_files(dir.path(), ".bmp", {"a"}, true);
  std::set<std::string> left;
  for (auto& f : fs::directory_iterator(dir.path())) left.insert(f.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"a.bmp", "a-t.bmp", "a.png", "A.BMP"}));
}

TEST(ClipIds, WellFormed) {
  for (std::string id : {std::string("1"), std::string("18f3a2b4c5d-0"), std::string("ABCDEF-09"), std::string(32, 'f')})
    EXPECT_TRUE(is_clip_id(id)) << id;
  // Ids become parts of file names, so separators and dots must fail, as must an empty id or one
  // longer than 32 characters.
  for (std::string id : {std::string(""), std::string("g"), std::string("../x"), std::string("1 2"), std::string("1a/b"),
                         std::string(33, 'f')})
    EXPECT_FALSE(is_clip_id(id)) << id;
}

TEST_F(HistoryTest, ImageFilesAndThumbnails) {
  // 100 x 50: a thumbnail with the same pixels; the bitmap is the DIB behind
  // a 14-byte header pointing at its pixels.
  std::string dib = testing::rgb24_dib(100, 50);
  std::string id = h->store(testing::image_capture(dib));
  std::string file = testing::slurp(bmp(id));
  EXPECT_EQ(file.substr(14), dib);
  // The second argument is the pixel offset inside the DIB: a 24-bit picture has no masks or
  // palette after its 40-byte header.
  EXPECT_EQ(file.substr(0, 14), bmp_file_header(dib.size(), 40));
  std::string thumb = testing::slurp(bmp(id, true));
  std::string_view tdib = std::string_view(thumb).substr(14);
  // Compares converted pixels, since the thumbnail may use another DIB layout than the source.
  EXPECT_EQ(*dib_to_bgra(tdib, *parse_dib(tdib)), *dib_to_bgra(dib, *parse_dib(dib)));

  // An 8-bit picture keeps its bitmap but gets no thumbnail.
  std::string pal = h->store(testing::image_capture(testing::pal8_dib(3, 3)));
  EXPECT_TRUE(fs::exists(bmp(pal)));
  EXPECT_FALSE(fs::exists(bmp(pal, true)));
}

TEST_F(HistoryTest, ATextWhoseFileIsGoneReadsAsItsPreview) {
  std::string id = text("  padded  ");
  EXPECT_EQ(h->full_text(id), "  padded  ");
  fs::remove(txt(id));
  // The entry itself keeps the trimmed preview, so the outer spaces are lost with the file.
  EXPECT_EQ(h->full_text(id), "padded");
}

}  // namespace
}  // namespace tavix::clipboard
