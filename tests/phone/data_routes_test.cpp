// The phone's data routes against a program with fixture items, clipboard
// entries and notes in its temporary folder, over real sockets.
#include <gtest/gtest.h>

#include <atomic>

#include "clipboard/dib_builder.h"
#include "clipboard/history.h"
#include "icon/cache.h"
#include "icon/service.h"
#include "text/base64.h"
#include "phone/rig.h"
#include "sync/sync_meta.h"

namespace tavix::testing {
namespace {

using nlohmann::json;

// Tests write their fixture files and hooks first and call enable() themselves, then send requests
// over sockets and compare status, parsed JSON and, where key order matters, the raw body. The two
// counters are atomic, so the hooks may run on another thread than the one that reads them.
struct PhoneDataTest : ::testing::Test {
  PhoneRig p;
  // Accepted levels end up in 0..100, so -1 can only mean that the hook was not called since the
  // last reset.
  std::atomic<int> level{-1};
  std::atomic<int> mutes{0};
  void SetUp() override {
    // One row for each reason to be listed or left out: w1 is plain, l1 is of a kind that runs a
    // command, h1 is hidden, s1 has an address of blanks only, and o1 has an unknown kind that
    // must still count as a web item.
    spit(p.config() / "items.json", R"([
      {"id":"w1","name":"Site","url":"https://a.example/","color":"#123456","badge":"3","badgeColor":"red"},
      {"id":"l1","name":"Local","url":"https://b.example/","kind":"local","command":"true"},
      {"id":"h1","name":"Hidden","url":"https://c.example/","hidden":true},
      {"id":"s1","name":"Spaces","url":"   "},
      {"id":"o1","name":"Odd kind","url":"https://d.example/","kind":"other"}
    ])");
  }
  // The hooks record calls instead of touching the computer's sound, and they are in place before
  // enable().
  void enable_with_volume() {
    p.server().hooks().volume_set_level = [this](std::int32_t l) { level.store(l); };
    p.server().hooks().volume_toggle_mute = [this] { mutes.fetch_add(1); };
    p.enable();
  }
};

TEST_F(PhoneDataTest, HelloNamesTheServiceTheVersionAndThisComputer) {
  p.enable();
  json v = p.get_json("/phone/hello");
  EXPECT_EQ(v["service"], "TavixDock phone API");
  EXPECT_EQ(v["version"], TAVIX_TEST_PROJECT_VERSION);
  // The expected name goes through the same function and the program's own environment, so the
  // test does not depend on the computer it runs on.
  EXPECT_EQ(v["device"], sync::device_name(p.rig.program->env()("COMPUTERNAME")));
  EXPECT_EQ(v["features"], json::parse(R"(["clipboard","notes","files","media","sites","volume"])"));
  // Parsing loses the order of keys, so the raw body is checked. rfind with position 0 matches
  // only at the start, which makes it a test for a prefix.
  EXPECT_EQ(p.get("/phone/hello").body.rfind(R"({"device":)", 0), 0u) << "keys in byte order";
}

TEST_F(PhoneDataTest, SitesAreTheVisibleWebItemsWithAnAddress) {
  p.enable();
  Answer a = p.get("/phone/sites");
  ASSERT_EQ(a.status, 200);
  json v = body_json(a);
  ASSERT_EQ(v["total"], 2);
  EXPECT_EQ(v["items"][0]["id"], "w1");
  EXPECT_EQ(v["items"][1]["id"], "o1") << "any kind but the four that run programs";
  EXPECT_EQ(v["items"][0]["hash"], "");
  EXPECT_EQ(v["items"][0]["mime"], "");
  EXPECT_EQ(v["items"][0]["badgeColor"], "red");
  // "badge" sorts before "badgeColor" because it is a prefix of it; then come "color" and "hash".
  EXPECT_EQ(a.body.rfind(R"({"items":[{"badge":"3","badgeColor":"red","color":"#123456","hash":"",)", 0), 0u);

  // Items that exist but are not listed get the same answer as the unknown id "nope", so the reply
  // does not tell them apart.
  for (const char* id : {"l1", "h1", "s1", "nope"}) {
    Answer icon = p.get(std::string("/phone/siteicon/") + id);
    EXPECT_EQ(icon.status, 404) << id;
    EXPECT_EQ(body_json(icon)["error"], "没有这个站点") << id;
  }
  // w1 is a listed site without an icon: also 404, but with its own text, here in the language
  // asked for.
  Answer none = p.get("/phone/siteicon/w1?lang=en");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(body_json(none)["error"], "No icon for this site yet");
}

// A 2 x 2 PNG and another one, as a cached icon and its phone variant.
const std::string kIconPng = *text::base64_decode<std::string>(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVR4nGP8z8Dwn4GBgYGJAQoAHxcCAr7q5d8AAAAASUVORK5CYII=",
    text::Base64Rule::Lenient);
// Kept as base64 because the push takes the picture in that form; the test decodes it where it
// needs the bytes.
const std::string kVariantB64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGNgYGD4D8b/oQAAO9YJ94Wj2vcAAAAASUVORK5CYII=";

TEST_F(PhoneDataTest, ASiteIconIsServedAndNamedByItsPhoneVariantOnceThereIsOne) {
  const std::string sha = icon::icon_file_hash(kIconPng);
  auto key = icon::icon_url_key("https://a.example/");
  ASSERT_TRUE(key.has_value());
  // A cached icon needs two parts that agree: the record under the address key, and a file in
  // icons/ named by the hash of its bytes.
  spit(p.config() / "icons.json", json{{*key, {{"sha", sha}, {"mime", "image/png"}, {"src", ""}, {"at", 1}}}}.dump());
  spit(p.config() / "icons" / sha, kIconPng);
  p.enable();
  json site = p.get_json("/phone/sites")["items"][0];
  EXPECT_EQ(site["hash"], sha);
  EXPECT_EQ(site["mime"], "image/png");
  Answer icon = p.get("/phone/siteicon/w1");
  ASSERT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/png");
  EXPECT_EQ(icon.body, kIconPng);

  // The push names the site's address, the hash of the icon the variant was made from, and the
  // variant itself. The result 1 means that one variant was taken.
  ASSERT_EQ(p.rig.program->icons().store_phone_icons({PhoneIconPush{"https://a.example/", sha, kVariantB64}}), 1u);
  const std::string variant = *text::base64_decode<std::string>(kVariantB64, text::Base64Rule::Lenient);
  site = p.get_json("/phone/sites")["items"][0];
  // The listed hash is now that of the variant's bytes, not of the source icon, so it still names
  // exactly what the icon route sends.
  EXPECT_EQ(site["hash"], icon::icon_file_hash(variant));
  EXPECT_EQ(p.get("/phone/siteicon/w1").body, variant);
}

TEST_F(PhoneDataTest, TheClipboardHistoryItsTextsAndPictures) {
  std::string id = p.rig.program->clip().store(clipboard::TextCapture{"hello phone"});
  ASSERT_FALSE(id.empty());
  p.enable();
  json list = p.get_json("/phone/clipboard");
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["items"][0]["id"], id);
  EXPECT_EQ(list["items"][0]["kind"], "text");
  EXPECT_EQ(p.get("/phone/clipboard").body.find(R"({"items":[{"at":)"), 0u) << "rows with their keys in byte order";
  EXPECT_EQ(p.get_json("/phone/clipboard/" + id + "/text"), (json{{"id", id}, {"text", "hello phone"}}));
  EXPECT_EQ(body_json(p.get("/phone/clipboard/nope/text"))["error"], "没有这条剪贴板记录");
  // A text entry has no picture, and both picture routes say so with one text that also covers an
  // unknown entry.
  for (const char* which : {"thumb.png", "image.png"}) {
    Answer a = p.get("/phone/clipboard/" + id + "/" + which);
    EXPECT_EQ(a.status, 404) << which;
    EXPECT_EQ(body_json(a)["error"], "没有这张图（或者这条记录不是图片）") << which;
  }
}

TEST_F(PhoneDataTest, APictureEntryIsSentAsPng) {
  auto dib = rgb24_dib(3, 2);
  auto info = clipboard::parse_dib(dib);
  ASSERT_TRUE(info);
  std::string id = p.rig.program->clip().store(clipboard::ImageCapture{dib, *info, 8});
  ASSERT_FALSE(id.empty());
  p.enable();
  EXPECT_EQ(p.get_json("/phone/clipboard")["items"][0]["kind"], "image");
  for (const char* which : {"thumb.png", "image.png"}) {
    Answer a = p.get("/phone/clipboard/" + id + "/" + which);
    ASSERT_EQ(a.status, 200) << which << " " << a.body;
    EXPECT_EQ(a.header("Content-Type"), "image/png") << which;
    // Stops the test before the reads below, the last of which touches byte 23.
    ASSERT_GE(a.body.size(), 24u) << which;
    EXPECT_EQ(a.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << which;
    // The picture's own size, from its header.
    auto be32 = [&](size_t at) {
      // char may be signed, so without the casts a byte of 0x80 or more would be sign-extended and
      // spoil the higher bits of the sum.
      return (static_cast<unsigned char>(a.body[at]) << 24) | (static_cast<unsigned char>(a.body[at + 1]) << 16) |
             (static_cast<unsigned char>(a.body[at + 2]) << 8) | static_cast<unsigned char>(a.body[at + 3]);
    };
    // A PNG starts with 8 signature bytes, then the length and the type of the IHDR chunk, 4 bytes
    // each; the width is therefore at 16 and the height at 20. The thumbnail keeps 3 x 2 as well:
    // a small picture is not enlarged.
    EXPECT_EQ(be32(16), 3) << which;
    EXPECT_EQ(be32(20), 2) << which;
  }
}

TEST_F(PhoneDataTest, MediaWhileNothingPlays) {
  p.enable();
  json now = p.get_json("/phone/media");
  EXPECT_TRUE(now.is_object());
  EXPECT_TRUE(now.contains("artRev"));
  // The key press is acknowledged even though nothing plays.
  Answer toggle = p.send("POST", "/phone/media/toggle");
  EXPECT_EQ(toggle.status, 200);
  EXPECT_EQ(toggle.body, R"({"ok":true})");
  Answer art = p.get("/phone/media/art?lang=en");
  EXPECT_EQ(art.status, 404);
  EXPECT_EQ(art.body, R"({"error":"No cover art right now"})");
}

TEST_F(PhoneDataTest, TheVolumeBeforeItsThreadRanAndTheLevelTable) {
  enable_with_volume();
  EXPECT_EQ(p.get("/phone/volume").body, R"({"available":false,"level":0,"muted":false})");
  // Numbers outside the range are clamped (150 gives 100, -3 gives 0), but 99999999999 does not
  // fit 32 bits and is refused instead of becoming 100. A leading blank or plus is accepted, a
  // fraction or an empty value is not, and the first of two levels wins.
  struct Case {
    const char* query;
    int want;  // -1: 400
  } cases[] = {{"level=150", 100}, {"level=-3", 0}, {"level=%2042", 42}, {"level=+7", 7},   {"level=4.5", -1},
               {"level=", -1},     {"", -1},        {"level=abc", -1},  {"level=99999999999", -1}, {"level=50&level=9", 50}};
  for (const auto& c : cases) {
    // Reset for each case, so a value left by the case before cannot pass for this one, and a
    // refused query proves that the hook stayed untouched.
    level.store(-1);
    Answer a = p.send("POST", std::string("/phone/volume/set?") + c.query);
    if (c.want < 0) {
      EXPECT_EQ(a.status, 400) << c.query;
      EXPECT_EQ(body_json(a)["error"], "音量要写成 ?level=<0..100 的整数>") << c.query;
      EXPECT_EQ(level.load(), -1) << c.query;
    } else {
      EXPECT_EQ(a.status, 200) << c.query;
      // The answer carries the clamped level, not the one asked for.
      EXPECT_EQ(a.body, R"({"level":)" + std::to_string(c.want) + R"(,"ok":true})") << c.query;
      EXPECT_EQ(level.load(), c.want) << c.query;
    }
  }
  EXPECT_EQ(p.send("POST", "/phone/volume/mute").body, R"({"ok":true})");
  EXPECT_EQ(mutes.load(), 1);
}

TEST_F(PhoneDataTest, NoPhoneConnectedYet) {
  p.enable();
  EXPECT_EQ(p.get("/phone/ws/clients").body, R"({"clients":[],"count":0})");
}

TEST_F(PhoneDataTest, NotebooksNotesAndTheirPictures) {
  const auto root = p.config() / "notes";
  spit(root / "book" / "n.md", "# Title\n\n![a](assets/a.png)\n");
  spit(root / "book" / "assets" / "a.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'x'));
  // Lies directly in the notes folder and must not show up as a book, hence the single book below.
  spit(root / "loose.md", "not in any notebook");
  p.enable();
  json tree = p.get_json("/phone/notes");
  ASSERT_EQ(tree["books"].size(), 1u);
  EXPECT_EQ(tree["books"][0]["name"], "book");
  EXPECT_EQ(tree["books"][0]["notes"][0]["name"], "n");

  json n = p.get_json("/phone/notes/book/n");
  EXPECT_EQ(n["book"], "book");
  EXPECT_EQ(n["name"], "n");
  EXPECT_EQ(n["text"], "# Title\n\n![a](assets/a.png)\n");
  EXPECT_GT(n["mtime"].get<std::uint64_t>(), 0u);

  // The text names "..", so the segment was decoded before its name was judged.
  Answer bad = p.get("/phone/notes/book/%2E%2E");
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(body_json(bad)["error"], "笔记名字不对：..");
  Answer up = p.get("/phone/notes/%2E%2E/n");
  EXPECT_EQ(up.status, 404);
  EXPECT_EQ(body_json(up)["error"], "笔记本名字不对：..");
  Answer missing = p.get("/phone/notes/book/missing");
  EXPECT_EQ(missing.status, 404);
  // Only the start of the text is compared; what follows it is left open.
  EXPECT_EQ(body_json(missing)["error"].get<std::string>().rfind("读不出来：", 0), 0u);

  // The picture through the note route and through the file route: the same bytes.
  Answer pic = p.get("/phone/notes/book/assets/a.png");
  ASSERT_EQ(pic.status, 200);
  EXPECT_EQ(pic.header("Content-Type"), "image/png");
  EXPECT_EQ(pic.body, slurp(root / "book" / "assets" / "a.png"));
  Answer raw = p.get("/phone/files/raw?path=" + (root / "book" / "assets" / "a.png").string());
  ASSERT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, pic.body);
  // Decoded, this is assets/../n.md, a note that does exist, so the 404 comes from refusing the
  // name and not from a missing file.
  EXPECT_EQ(p.get("/phone/notes/book/assets/..%2Fn.md").status, 404);
}

TEST_F(PhoneDataTest, ANestedNotebookTravelsAsOneSegment) {
  // The book is a/b. Its slash is sent as %2F, so the route still sees one segment for the book
  // and one for the note, and decodes the book's name afterwards.
  spit(p.config() / "notes" / "a" / "b" / "deep.md", "deep");
  p.enable();
  json n = p.get_json("/phone/notes/a%2Fb/deep");
  EXPECT_EQ(n["text"], "deep");
  EXPECT_EQ(n["book"], "a/b");
}

}  // namespace
}  // namespace tavix::testing
