/*
 * Checks how pictures are stored beside notes and read back. A saved picture is named after the
 * UTC day and the FNV-1a hash of its bytes, so the tests pass a fixed time and compute the
 * expected names themselves. Saving and copying return either a path starting with "assets/" or a
 * message for the user, and the tables compare whichever came back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <unordered_map>

#include "notes/assets.h"
#include "notes_fixture.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

constexpr std::int64_t kDay = 1741305600;  // 2025-03-07 00:00:00 UTC

// Zero padding keeps the hash at eight digits, so small hashes give names of the same length.
std::string hex8(std::string_view b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", fnv1a32(b));
  return buf;
}

TEST(SaveNoteAsset, ExtensionsSizesAndFailuresInOrder) {
  NotesRoot t;
  const std::string pic = "\x89PNG";
  // A leading dot and capitals in the extension do not matter, but jpeg is not folded into jpg.
  // The ".." row has no bytes either and still gets the extension message: the extension is
  // checked before emptiness.
  struct Case {
    std::string ext, bytes, want;
  } cases[] = {
      {".PNG", pic, "assets/2025-03-07-" + hex8(pic) + ".png"},
      {"JPG", pic, "assets/2025-03-07-" + hex8(pic) + ".jpg"},
      {"jpeg", pic, "assets/2025-03-07-" + hex8(pic) + ".jpeg"},
      {"svg", pic, "不支持的图片格式：svg"},
      {"", pic, "不支持的图片格式："},
      {"..", "", "不支持的图片格式："},
      {"png", "", "这张图是空的"},
  };
  for (const auto& c : cases) {
    auto r = save_note_asset(t.root(), "书", c.ext, c.bytes, kDay);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.ext;
  }
  // The limit is inclusive: exactly this many bytes are saved, and one more is refused.
  std::string max(kMaxPictureBytes, 'x');
  EXPECT_TRUE(save_note_asset(t.root(), "", "png", max, kDay).ok());
  max.push_back('x');
  EXPECT_EQ(save_note_asset(t.root(), "", "png", max, kDay).error(), "这张图太大了（32 MB）");
  EXPECT_EQ(save_note_asset(t.root(), "../x", "png", pic, kDay).error(), "笔记本名字不对：../x");
  EXPECT_TRUE(t.has("assets/2025-03-07-" + hex8(std::string(kMaxPictureBytes, 'x')) + ".png"));
}

TEST(SaveNoteAsset, SameBytesSameDayOneFileNextUtcDayAnother) {
  NotesRoot t;
  // The last second of the same UTC day, 23:59:59; one second more, as in the third save, changes
  // the date in the name.
  auto a = save_note_asset(t.root(), "书", "png", "pic", kDay + 86399);
  auto b = save_note_asset(t.root(), "书", "png", "pic", kDay);
  EXPECT_EQ(*a, *b);
  auto c = save_note_asset(t.root(), "书", "png", "pic", kDay + 86400);
  EXPECT_EQ(*c, "assets/2025-03-08-" + hex8("pic") + ".png");
  // Times before 1970 are held at the first day instead of giving 1969-12-31.
  EXPECT_EQ(utc_date(-5), "1970-01-01");
  EXPECT_EQ(utc_date(951782400), "2000-02-29");
}

TEST(SaveNoteAsset, CollidingHashesGetNumberedNames) {
  // Two different byte strings with one FNV-1a hash, found by search.
  std::unordered_map<std::uint32_t, std::string> seen;
  // The fixed seed finds the same pair on every run. With 32-bit hashes a collision is expected
  // after roughly 77,000 strings.
  std::mt19937_64 rng(7);
  std::string first, second;
  while (second.empty()) {
    std::string s(8, '\0');
    for (char& ch : s) ch = static_cast<char>(rng());
    // emplace keeps the entry already there, so it->second is the earlier string; the comparison
    // rules out the same string drawn twice.
    auto [it, fresh] = seen.emplace(fnv1a32(s), s);
    if (!fresh && it->second != s) {
      first = it->second;
      second = s;
    }
  }
  NotesRoot t;
  auto a = save_note_asset(t.root(), "", "png", first, kDay);
  auto b = save_note_asset(t.root(), "", "png", second, kDay);
  EXPECT_EQ(*a, "assets/2025-03-07-" + hex8(first) + ".png");
  EXPECT_EQ(*b, "assets/2025-03-07-" + hex8(first) + "-2.png");
  // Saving the second picture again finds its own numbered file and does not go on to "-3".
  EXPECT_EQ(*save_note_asset(t.root(), "", "png", second, kDay), *b);
}

TEST(CopyAsset, DroppedFiles) {
  NotesRoot t;
  t.mkdir("drop");
  t.put("drop/a.txt", "text");
  t.put("drop/noext", "x");
  t.put("drop/p.PNG", "pic");
  ::mkfifo((t.root() / "drop" / "fifo.png").c_str(), 0600);
  auto d = (t.root() / "drop").string();
  struct Case {
    std::string path, want;
  } cases[] = {
      {d, "只能拖图片进来"},
      {d + "/fifo.png", "只能拖图片进来"},
      {d + "/gone.png", "读不了这个文件：" + d + "/gone.png"},
      {d + "/a.txt", "不支持的图片格式：txt"},
      {d + "/noext", "不支持的图片格式："},
      {d + "/p.PNG", "assets/2025-03-07-" + hex8("pic") + ".png"},
  };
  for (const auto& c : cases) {
    auto r = copy_asset(t.root(), "书", c.path, kDay);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.path;
  }
  t.put("drop/big.bin", "");
  std::filesystem::resize_file(t.root() / "drop" / "big.bin", 40'000'000);
  // 40,000,000 / 1,048,576 is about 38.1, hence 38 MB. The extension is unsupported too, so the
  // size is checked first.
  EXPECT_EQ(copy_asset(t.root(), "书", d + "/big.bin", kDay).error(), "这张图太大了（38 MB）");
}

TEST(ReadAsset, NamesTypesAndLinks) {
  NotesRoot t;
  t.put("书/assets/a.PNG", "pic");
  // The link leads to a good picture in the same folder and is refused all the same.
  std::filesystem::create_symlink(t.root() / "书" / "assets" / "a.PNG", t.root() / "书" / "assets" / "l.png");
  auto ok = read_asset(t.root(), "书", "a.PNG");
  EXPECT_EQ(ok->mime, "image/png");
  EXPECT_EQ(ok->bytes, "pic");
  // A backslash is refused although Linux allows it in file names. a.svg does not exist, yet its
  // message is about the type, which is therefore checked before the file is looked for.
  struct Case {
    std::string file, want;
  } cases[] = {{"x/a.png", "图片名字不对：x/a.png"}, {"x\\a.png", "图片名字不对：x\\a.png"},
               {"..", "图片名字不对：.."},         {"a.svg", "不是能显示的图片：a.svg"},
               {"gone.png", "没有这张图：gone.png"}, {"l.png", "不是一张图片：l.png"}};
  for (const auto& c : cases) EXPECT_EQ(read_asset(t.root(), "书", c.file).error(), c.want) << c.file;
}

}  // namespace
}  // namespace tavix::notes
