// The clipboard rows through the program's own dispatcher.
#include <png.h>

#include <nlohmann/json.hpp>

#include "image/bmp_file.h"
#include "clipboard/history_fixture.h"
#include "support/test_program.h"
#include "text/base64.h"

namespace tavix::clipboard {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::spit;

// Calls rows by name with JSON arguments and a window name, while h reaches the same history
// directly. Tests seed entries through h or put files straight into the image folder, then compare
// the answers.
class ClipRows : public ::testing::Test {
 protected:
  testing::ProgramRig rig;
  // A reference into the program that rig owns, so rig has to stay declared above it: members are
  // initialised in the order of declaration.
  ClipHistory& h = rig.program->clip();

  fs::path img(const std::string& id, bool thumb = false) {
    return rig.config() / "clipimg" / (id + (thumb ? "-t.bmp" : ".bmp"));
  }
  // Parsing runs with exceptions off, so an answer that is not JSON comes back as a discarded
  // value and fails in the caller's checks instead of throwing here.
  json ok(const std::string& name, const json& args = json::object(), const std::string& window = "dock") {
    auto a = rig.call(name, args.dump(), window);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return json::parse(a.json, nullptr, false);
  }
  // A refusal's answer is itself a JSON string, quotes included, so it is parsed before the
  // message is compared.
  std::string refused(const std::string& name, const json& args = json::object(), const std::string& window = "dock") {
    auto a = rig.call(name, args.dump(), window);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return json::parse(a.json, nullptr, false).get<std::string>();
  }
  std::string image(const std::string& dib) { return h.store(testing::image_capture(dib)); }
};

TEST_F(ClipRows, ListPinDeleteClearAndState) {
  std::string a = h.store(TextCapture{"a"});
  std::string b = h.store(FilesCapture{{"/x"}});
  json rows = ok("list_clipboard");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], b);
  EXPECT_EQ(rows[1]["id"], a);
  EXPECT_FALSE(rows[0].contains("hash"));
  // Checked on the raw text, because nlohmann's default object sorts its keys and the parsed rows
  // no longer show the order they were sent in.
  EXPECT_EQ(rig.call("list_clipboard").json.substr(0, 8), R"([{"id":")");

  EXPECT_EQ(ok("set_clip_fav", {{"id", a}, {"fav", true}}), nullptr);
  EXPECT_TRUE(h.find(a)->fav);
  EXPECT_EQ(refused("set_clip_fav", {{"id", "9-9"}, {"fav", true}}), "这条记录已经不在了");
  EXPECT_EQ(ok("delete_clipboard", {{"id", "9-9"}}), nullptr);
  EXPECT_EQ(ok("delete_clipboard", {{"id", b}}), nullptr);
  EXPECT_EQ(rig.call("clipboard_state").json,
            R"({"enabled":true,"listening":false,"count":1,"images":0,"bytes":0})");
  // Clearing takes pinned entries too: a was pinned above and is still gone from the list.
  EXPECT_EQ(ok("clear_clipboard"), nullptr);
  EXPECT_TRUE(ok("list_clipboard").empty());
}

TEST_F(ClipRows, ThumbsFromFilesThenFromTheCache) {
  // No history entry has this id: the row finds thumbnails by file name, and ids without a file
  // are left out of the answer rather than failing it.
  spit(img("1a-1", true), image::bmp_file(1, 1, std::string(4, 'z')));
  json ids = {{"ids", {"", "zz", "1a-0", "1a-1"}}};
  json first = ok("clip_thumbs", ids);
  ASSERT_EQ(first.size(), 1u);
  std::string url = first["1a-1"];
  EXPECT_EQ(url, "data:image/bmp;base64," + text::base64_encode(testing::slurp(img("1a-1", true))));
  fs::remove(img("1a-1", true));
  EXPECT_EQ(ok("clip_thumbs", ids), first);  // served from the cache

  // The 257th id empties the cache first.
  json many = json::array();
  // The cache already holds 1a-1, so 255 more fill it to 256. The two-byte files pass because
  // thumbnails are sent without being decoded.
  for (int i = 0; i < 255; ++i) {
    std::string id = "2-" + std::to_string(i);
    spit(img(id, true), "BM");
    many.push_back(id);
  }
  EXPECT_EQ(ok("clip_thumbs", {{"ids", many}}).size(), 255u);
  EXPECT_EQ(h.thumbs().size(), 256u);
  spit(img("3-0", true), "BM");
  ok("clip_thumbs", {{"ids", {"3-0"}}});
  EXPECT_EQ(h.thumbs().size(), 1u);

  ok("clear_clipboard");
  EXPECT_EQ(h.thumbs().size(), 0u);
  EXPECT_TRUE(ok("clip_thumbs", {{"ids", {"3-0"}}}).empty());  // read again from disk: gone
}

TEST_F(ClipRows, ImagePreviewTexts) {
  std::string t = h.store(TextCapture{"text"});
  std::string pal = image(testing::pal8_dib(2, 2));
  std::string rgb = image(testing::rgb24_dib(2, 1));
  spit(img("ab"), std::string(13, 'x'));
  // Both letters of ab pass below, so this id is refused for its length and the next one for its
  // character.
  EXPECT_EQ(refused("clip_image_preview", {{"id", std::string(33, 'a')}}), "条目 id 不合法");
  EXPECT_EQ(refused("clip_image_preview", {{"id", "g"}}), "条目 id 不合法");
  EXPECT_EQ(refused("clip_image_preview", {{"id", t}}), "图片已经不在磁盘上了");
  EXPECT_EQ(refused("clip_image_preview", {{"id", "ab"}}), "图片文件已损坏");
  EXPECT_EQ(refused("clip_image_preview", {{"id", pal}}), "这个图片格式不能编辑");

  json p = ok("clip_image_preview", {{"id", rgb}});
  EXPECT_EQ(p["w"], 2);
  EXPECT_EQ(p["h"], 1);
  std::string dib = testing::rgb24_dib(2, 1);
  auto px = dib_to_bgra(dib, *parse_dib(dib));
  // The preview is rebuilt as BGRA in a new bitmap file, so the stored 24-bit file's own bytes
  // would not match.
  EXPECT_EQ(p["dataUrl"], "data:image/bmp;base64," + text::base64_encode(image::bmp_file(2, 1, *px)));
  EXPECT_EQ(rig.call("clip_image_preview", json{{"id", rgb}}.dump()).json.substr(0, 12), R"({"dataUrl":")");
}

TEST_F(ClipRows, TargetsOfNotesAndTheEditor) {
  EXPECT_EQ(refused("get_clip_edit_target"), "没有要编辑的条目");
  // An empty id and a name without the underscore are both refused by the window name alone; 9-9
  // is well formed and fails at the lookup.
  EXPECT_EQ(refused("get_note_target", json::object(), "note_"), "这不是便签窗口");
  EXPECT_EQ(refused("get_note_target", json::object(), "notebook"), "这不是便签窗口");
  EXPECT_EQ(refused("get_note_target", json::object(), "note_9-9"), "这条记录已经不在了");

  std::string t = h.store(TextCapture{"  full text\n\n\n\nend  "});
  rig.program->state().set_clip_edit({t, "text"});
  EXPECT_EQ(rig.call("get_clip_edit_target").json,
            R"({"id":")" + t + R"(","kind":"text","text":"  full text\n\n\n\nend  ","w":0,"h":0,"editable":true,"files":[]})");

  // A deleted bitmap: the entry's own size, not editable.
  std::string gone = image(testing::rgb24_dib(3, 2));
  fs::remove(img(gone));
  json g = ok("get_note_target", json::object(), "note_" + gone);
  EXPECT_EQ(g["w"], 3);
  EXPECT_EQ(g["h"], 2);
  EXPECT_EQ(g["editable"], false);

  // An 8-bit bitmap: the file's size, not editable.
  std::string dib = testing::pal8_dib(4, 3);
  ImageCapture cap = testing::image_capture(dib);
  cap.info.width = 99;  // the entry says otherwise than the file
  cap.info.height = 99;
  std::string pal = h.store(cap);
  json p = ok("get_note_target", json::object(), "note_" + pal);
  EXPECT_EQ(p["w"], 4);
  EXPECT_EQ(p["h"], 3);
  EXPECT_EQ(p["editable"], false);

  std::string ok_img = image(testing::rgb24_dib(5, 5));
  EXPECT_EQ(ok("get_note_target", json::object(), "note_" + ok_img)["editable"], true);
}

// The PNG decoded again with libpng: size and BGRA pixels.
struct Decoded {
  std::uint32_t w = 0, h = 0;
  std::string bgra;
};
Decoded decode_png(const std::string& png) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&im, png.data(), png.size()));
  // begin_read sets the format from the file, so BGRA must be chosen after it and before the size
  // is computed. finish_read takes stride 0 as tightly packed rows and frees the reader.
  im.format = PNG_FORMAT_BGRA;
  Decoded d{im.width, im.height, std::string(PNG_IMAGE_SIZE(im), '\0')};
  EXPECT_TRUE(png_image_finish_read(&im, nullptr, d.bgra.data(), 0, nullptr));
  return d;
}

TEST_F(ClipRows, ImagePngOfTheBitmapAndTheThumbnail) {
  std::string dib = testing::rgb24_dib(300, 200);
  std::string id = image(dib);
  auto thumb = h.image_png(id, true);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->w, 128u);
  // 300 x 200 scaled to 128 wide: 200 * 128 / 300 = 85.3, cut to 85.
  EXPECT_EQ(thumb->h, 85u);
  std::string thumb_file = testing::slurp(img(id, true));
  // Skips the 14-byte file header to reach the DIB; the view points into thumb_file, which has to
  // outlive it.
  std::string_view thumb_dib = std::string_view(thumb_file).substr(14);
  Decoded d = decode_png(thumb->png);
  EXPECT_EQ(d.w, 128u);
  EXPECT_EQ(d.h, 85u);
  EXPECT_EQ(d.bgra, *dib_to_bgra(thumb_dib, *parse_dib(thumb_dib)));

  auto full = h.image_png(id, false);
  ASSERT_TRUE(full);
  Decoded f = decode_png(full->png);
  EXPECT_EQ(f.w, 300u);
  EXPECT_EQ(f.bgra, *dib_to_bgra(dib, *parse_dib(dib)));

  std::string t = h.store(TextCapture{"x"});
  std::string pal = image(testing::pal8_dib(2, 2));
  std::string cut = image(testing::rgb24_dib(3, 3));
  // One byte short of a bitmap file header, put over a picture that was stored whole.
  spit(img(cut), std::string(13, 'B'));
  EXPECT_FALSE(h.image_png(t, false));
  EXPECT_FALSE(h.image_png(pal, false));
  EXPECT_FALSE(h.image_png(cut, false));
  EXPECT_FALSE(h.image_png("9-9", false));
}

}  // namespace
}  // namespace tavix::clipboard
