// Writes to the fake clipboard: the targets of each kind, the sequence
// numbers recorded as the program's own, taking a write back, and the
// failures of putting an entry back.
#include <gtest/gtest.h>

#include "clipboard/dib_builder.h"
#include "clipboard/history_fixture.h"
#include "clipboard/png.h"
#include "clipcapture/writer.h"
#include "platform/fake_clipboard.h"

namespace tavix::clipcapture {
namespace {

// Flattens an offer into a map, so order and repeated names are lost; a missing offer gives an
// empty map. Looking up an absent target with [] yields an empty string, so a comparison fails
// cleanly instead of crashing.
std::map<std::string, std::string> targets(const std::optional<platform::ClipOffer>& o) {
  std::map<std::string, std::string> m;
  if (o)
    for (const auto& [t, b] : o->targets) m[t] = b;
  return m;
}

// cb and own are declared before w because w is constructed from both. Its initializer also calls
// h->files(), so h has to be ready once the base is constructed; SetUp would be too late.
struct WriterTest : testing::HistoryTest {
  platform::FakeClipboard cb;
  std::atomic<std::uint32_t> own{0};
  ClipWriter w{&cb, own, h->files()};
};

TEST_F(WriterTest, TextIsOfferedWithNulAsSpaceAndRecordedAsOwn) {
  // The explicit length 3 keeps the NUL and the byte after it; built from the bare literal, the
  // string would stop at "a".
  auto seq = w.set_text(std::string("a\0b", 3));
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, cb.sequence());
  EXPECT_EQ(own.load(), *seq);
  auto t = targets(cb.last_write());
  EXPECT_EQ(t["UTF8_STRING"], "a b");
  EXPECT_EQ(t["text/plain"], "a b");
}

// Keeps the offer's own order and any repeats, which the map from targets() cannot show.
std::vector<std::string> names(const std::optional<platform::ClipOffer>& o) {
  std::vector<std::string> v;
  if (o)
    for (const auto& [t, b] : o->targets) v.push_back(t);
  return v;
}

TEST_F(WriterTest, TextGoesUnderEveryNameGtkOffersText) {
  // Older X programs ask for STRING, TEXT or COMPOUND_TEXT; the desktop
  // converts the UTF-8 given here when they do.
  const std::vector<std::string> text_names = {"UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING",
                                               "text/plain;charset=utf-8", "text/plain"};
  ASSERT_TRUE(w.set_text("café"));
  EXPECT_EQ(names(cb.last_write()), text_names);
  std::optional<platform::ClipOffer> text = cb.last_write();
  for (const auto& [name, bytes] : text->targets) EXPECT_EQ(bytes, "café") << name;

  ClipEntry e;
  e.kind = "files";
  e.files = {"/tmp/x"};
  ASSERT_TRUE(w.put_entry(e));
  std::vector<std::string> file_names = {"text/uri-list", "x-special/gnome-copied-files"};
  // A files entry lists its two file formats first, then the same six text names in the same
  // order.
  file_names.insert(file_names.end(), text_names.begin(), text_names.end());
  EXPECT_EQ(names(cb.last_write()), file_names);
  EXPECT_EQ(targets(cb.last_write())["STRING"], "/tmp/x");
}

TEST_F(WriterTest, ClearIfSeqEmptiesOnlyItsOwnWrite) {
  // Nothing has been written yet, so 0 is refused although own also holds 0, and the refusal
  // counts as no write.
  EXPECT_EQ(w.clear_if_seq(0).value(), false);
  EXPECT_EQ(cb.writes(), 0);
  auto seq = *w.set_text("pw");
  cb.set_foreign({{"UTF8_STRING", "theirs"}});
  EXPECT_EQ(w.clear_if_seq(seq).value(), false) << "another program wrote since";
  EXPECT_FALSE(cb.empty());
  // The foreign change made the earlier number stale, so a fresh write is needed before clearing
  // can succeed.
  seq = *w.set_text("pw");
  EXPECT_EQ(w.clear_if_seq(seq).value(), true);
  EXPECT_TRUE(cb.empty());
  EXPECT_EQ(own.load(), cb.sequence()) << "the emptying is the program's own change too";
}

TEST_F(WriterTest, FilesAreOfferedAsUrisGnomeListAndLines) {
  ClipEntry e;
  e.kind = "files";
  e.files = {"/tmp/a b.txt", "/tmp/中"};
  ASSERT_TRUE(w.put_entry(e));
  auto t = targets(cb.last_write());
  // Each form has its own escaping and separators: the URI forms turn the space into %20 and 中
  // into its three UTF-8 bytes, E4 B8 AD. The URI list joins with CRLF and the GNOME list with LF
  // after a "copy" line, neither with a trailing break; the plain text keeps raw paths.
  EXPECT_EQ(t["text/uri-list"], "file:///tmp/a%20b.txt\r\nfile:///tmp/%E4%B8%AD");
  EXPECT_EQ(t["x-special/gnome-copied-files"], "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%E4%B8%AD");
  EXPECT_EQ(t["UTF8_STRING"], "/tmp/a b.txt\n/tmp/中");
}

TEST_F(WriterTest, ImageIsOfferedAsPngAndTheStoredBitmap) {
  std::string id = h->store(testing::image_capture(testing::rgb24_dib(2, 2)));
  ASSERT_TRUE(w.put_entry(*h->find(id)));
  auto t = targets(cb.last_write());
  EXPECT_EQ(t["image/bmp"], testing::slurp(bmp(id)));
  // Skips the signature's first byte, 0x89, to compare the letters after it.
  EXPECT_EQ(t["image/png"].substr(1, 3), "PNG");

  std::string pal = h->store(testing::image_capture(testing::pal8_dib(2, 2)));
  ASSERT_TRUE(w.put_entry(*h->find(pal)));
  t = targets(cb.last_write());
  // count() tells an absent target from an empty one, which [] would not.
  EXPECT_EQ(t.count("image/png"), 0u) << "a layout that does not convert goes as BMP only";
  EXPECT_EQ(t.count("image/bmp"), 1u);
}

TEST_F(WriterTest, PutBackFailures) {
  std::string img = h->store(testing::image_capture(testing::rgb24_dib(2, 2)));
  std::string small = h->store(testing::image_capture(testing::rgb24_dib(1, 1)));
  // Files are damaged only after storing, so the history still lists entries whose bytes are gone
  // or, at 8 bytes, too short for a BMP file header.
  std::filesystem::remove(bmp(img));
  testing::spit(bmp(small), "BM short");
  std::string longer = h->store(clipboard::TextCapture{std::string(700, 'x')});
  std::string shortt = h->store(clipboard::TextCapture{"short"});
  std::filesystem::remove(txt(longer));
  // remove() returns false without throwing when there is no such file, so this holds whether or
  // not the short text was given one.
  std::filesystem::remove(txt(shortt));
  // Taken after the setup, so the checks below show that a refused entry neither touches the
  // clipboard nor moves own.
  int writes = cb.writes();
  std::uint32_t before = own.load();

  EXPECT_EQ(w.put_entry(*h->find(img)).error(), "图片已经不在磁盘上了");
  EXPECT_EQ(w.put_entry(*h->find(small)).error(), "图片文件已损坏");
  EXPECT_EQ(w.put_entry(*h->find(longer)).error(), "这条文本的全文已经不在磁盘上了")
      << "only the 600-character preview is left";
  EXPECT_EQ(cb.writes(), writes);
  EXPECT_EQ(own.load(), before);

  ASSERT_TRUE(w.put_entry(*h->find(shortt))) << "a short text's preview is the whole text";
  EXPECT_EQ(targets(cb.last_write())["UTF8_STRING"], "short");

  ClipWriter none{nullptr, own, h->files()};
  EXPECT_EQ(none.set_text("x").error(), "没有可用的剪贴板");
  cb.fail_next_write("selection refused");
  EXPECT_EQ(w.set_text("x").error(), "selection refused");
}

}  // namespace
}  // namespace tavix::clipcapture
