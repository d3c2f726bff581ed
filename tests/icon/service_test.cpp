// The icon page commands: answers, memos, texts and the phone variants,
// through the service and through the program's own table.
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "icon/cache.h"
#include "icon/service.h"
#include "icon_test_util.h"
#include "platform/fake_shell.h"
#include "records/codec.h"
#include "support/temp_dir.h"
#include "support/test_program.h"
#include "text/base64.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using nlohmann::json;
using tavix::testing::TempDir;
namespace fs = std::filesystem;

// Checks the icon commands from the answers a page receives down to the files and log lines they
// leave. IconServiceTest builds a service on a temporary config folder, a scripted network and a
// clock fixed at 1000, and tests fill the cache before they ask. The service remembers answers, so
// the steps inside a test depend on those before them and cannot be reordered freely. LogCapture
// collects log lines while it lives and must then remove its sink, which points into the object.
// The last test sends JSON through the program's command table.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~LogCapture() { set_log_sink(nullptr); }
};

class IconServiceTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Shared with the service, so a test can change the scripted answers after the service has been
  // made.
  std::shared_ptr<ScriptedNet> net = std::make_shared<ScriptedNet>();
  std::vector<int> pushes;
  // An empty path means no config folder. The push callback refers to this fixture, so the service
  // must not outlive it.
  std::unique_ptr<IconService> make(fs::path config) {
    IconService::Options o;
    o.config = std::move(config);
    o.program_folder = dir.path() / "prog";
    o.net = net;
    o.now = [] { return std::uint64_t{1000}; };
    o.phone_push_sites = [this] { pushes.push_back(1); };
    return std::make_unique<IconService>(std::move(o));
  }
  fs::path cfg() const { return dir.path() / "cfg"; }
  // The key goes into the index as given, so pass the normalized form with its final slash. A
  // failed ASSERT here leaves only this helper, and the calling test goes on.
  void cache(const std::string& key, const std::string& bytes, const std::string& src = "https://s/i.png") {
    std::string h = icon_file_hash(bytes);
    ASSERT_TRUE(write_icon_file(cfg(), h, bytes).ok());
    ASSERT_TRUE(merge_icons_json(cfg(), {{key, IconEntry{h, "image/png", src, 1, false}}}).ok());
  }
};

TEST_F(IconServiceTest, CachedIconsAnswersAndMemo) {
  auto s = make(cfg());
  cache("https://a.example/", kPng);
  ASSERT_TRUE(merge_icons_json(cfg(), {{"https://nosha.example/", IconEntry{}}}).ok());
  spit(dir.path() / "local.png", kGif);
  spit(dir.path() / "text.txt", "plain text");
  const std::string local = (dir.path() / "local.png").string();
  const std::string data = icon_data_url("image/png", kPng2);
  LogCapture log;
  auto m = s->cached_icons({"https://A.example", "https://a.example/", local, dir.path().string() + "/missing.png",
                            (dir.path() / "text.txt").string(), data, "DATA:image/png;base64,AA",
                            "https://nosha.example/", "https://A.example"});
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m.at("https://A.example").hash, icon_file_hash(kPng));
  EXPECT_EQ(m.at("https://A.example").src, "https://s/i.png");
  // For a local file the source is the reference itself. The type comes from the bytes: the file
  // is named .png but holds a GIF.
  EXPECT_EQ(m.at(local), (IconData{icon_data_url("image/gif", kGif), icon_file_hash(kGif), local}));
  EXPECT_EQ(m.at(data).hash, icon_file_hash(kPng2));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "[icon] cached_icons: 4/9 from cache");
  // The memo outlives a deleted file.
  fs::remove(cfg() / "icons" / icon_file_hash(kPng));
  // The service answers from memory here, since the file is gone and the index alone has no bytes.
  EXPECT_EQ(s->cached_icons({"https://a.example/"}).size(), 1u);
  // No config folder: empty and silent.
  log.lines.clear();
  EXPECT_TRUE(make({})->cached_icons({"https://a.example/"}).empty());
  EXPECT_TRUE(log.lines.empty());
}

// An index that names its file by the hash in capitals (another writer of
// icons.json) still finds the file, which is stored under the lower case.
TEST_F(IconServiceTest, CachedIconsTakesAnUpperCaseHash) {
  auto s = make(cfg());
  const std::string h = icon_file_hash(kGif);
  ASSERT_TRUE(write_icon_file(cfg(), h, kGif).ok());
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made only of digits would have no upper-case form, and the test would then prove
  // nothing.
  ASSERT_NE(upper, h);
  ASSERT_TRUE(merge_icons_json(cfg(), {{"https://up.example/", IconEntry{upper, "image/gif", "s", 1, false}}}).ok());
  auto m = s->cached_icons({"https://up.example/"});
  ASSERT_EQ(m.size(), 1u);
  // The lookup uses lower case, but the answer repeats the hash as the index spells it.
  EXPECT_EQ(m.at("https://up.example/"), (IconData{icon_data_url("image/gif", kGif), upper, "s"}));
}

TEST_F(IconServiceTest, TheRowsTextIsTheRecordWritersText) {
  // Keys and sources the writer must escape, a local file and a data: text.
  cache("https://q.example/", kPng, "https://s/\"quoted\"\\path\n\x01");
  cache("https://xn--fsq.example/", kPng2, "https://s/中文.png");
  spit(dir.path() / "local.png", kGif);
  const std::vector<std::string> urls = {"https://q.example/",     "https://xn--fsq.example",
                                         (dir.path() / "local.png").string(), icon_data_url("image/png", kPng2),
                                         "https://none.example/"};
  auto s = make(cfg());
  // This call comes first so that the service has nothing remembered yet. icon_answers_json and
  // the general record writer must give the same text byte for byte, escapes and key order
  // included.
  const std::string cold = icon_answers_json(s->cached_icon_answers(urls));
  EXPECT_EQ(cold, write_compact(s->cached_icons(urls)));
  EXPECT_EQ(icon_answers_json(s->cached_icon_answers(urls)), cold);  // from the memo
  // Five texts were asked, and the unknown site is left out instead of being answered with null.
  EXPECT_EQ(json::parse(cold).size(), 4u);
  // No answers must also give the same text on both ways.
  EXPECT_EQ(icon_answers_json({}), write_compact(IconDataMap{}));
}

TEST_F(IconServiceTest, SiteIconMemoAndRefreshTexts) {
  auto s = make(cfg());
  const std::string site = "https://a.example/";
  net->pages[site] = PageFetch{"<p>none</p>", site};
  // Asked without the final slash and repeated with it below: both lead to the same key, so the
  // second call finds the remembered none and sends no request.
  EXPECT_FALSE(s->site_icon("https://a.example"));
  net->take();
  EXPECT_FALSE(s->site_icon(site));  // remembered as none
  EXPECT_TRUE(net->take().empty());
  EXPECT_FALSE(s->site_icon("no key"));

  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string text;
  };
  // The setups build on each other: "not an image" adds bytes for the link that "no download" put
  // on the page. In order, the texts say that the address is invalid, the page cannot be opened,
  // no icon was found, the download failed, and the answer is not a picture.
  const Case cases[] = {
      {"no key", [] {}, "网址无效"},
      {"no page", [&] { net->pages.clear(); }, "打不开这个网址"},
      {"no icon", [&] { net->pages[site] = PageFetch{"<p>x</p>", site}; }, "没找到图标：页面没有声明，/favicon.ico 也不是图片"},
      {"no download", [&] { net->pages[site] = PageFetch{"<link rel=icon href=/i.png>", site}; }, "图标文件下载失败"},
      {"not an image", [&] { net->files[site + "i.png"] = "<html>404</html>"; }, "图标地址返回的不是图片（可能是 404 页面）"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto r = s->refresh_icon(std::string(c.name) == "no key" ? "nokey" : site);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
  }
  // The refresh replaced the remembered none with the address it found.
  net->take();
  // The last refresh failed because its bytes were no image, yet the address it found is
  // remembered and answered without a request.
  EXPECT_EQ(s->site_icon(site).value_or(""), site + "i.png");
  EXPECT_TRUE(net->take().empty());

  net->files[site + "i.png"] = kPng;
  auto r = s->refresh_icon(site);
  ASSERT_TRUE(r.ok());
  // Nothing is cached for this site yet, so any icon counts as changed. The text says that a new
  // icon address was found.
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->message, "已找到新的图标地址");
  EXPECT_EQ(r->hash, icon_file_hash(kPng));
  // The result goes back to the caller only, which is why the test has to call cache() itself for
  // the next steps.
  EXPECT_FALSE(fs::exists(cfg() / "icons.json"));  // stores nothing
  // Same address but other bytes in the cache, so the text becomes "icon updated" rather than "new
  // address found". With equal bytes further down it says that the icon is already current and
  // changed is false.
  cache(site, kPng2, site + "i.png");
  r = s->refresh_icon(site);
  EXPECT_EQ(r->message, "已更新图标");
  cache(site, kPng, site + "i.png");
  r = s->refresh_icon(site);
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(r->message, "图标已是最新");
  // A declared data: URL needs no download. It is handed back as it stands with an empty hash, and
  // it counts as a new address because the cached entry names another one.
  net->pages[site] = PageFetch{"<link rel=icon href='data:image/png;base64,AAAA'>", site};
  r = s->refresh_icon(site);
  EXPECT_EQ(r->hash, "");
  EXPECT_EQ(r->data, "data:image/png;base64,AAAA");
  EXPECT_EQ(r->message, "已找到新的图标地址");
}

TEST_F(IconServiceTest, PhoneIconsRefusalOrder) {
  auto s = make(cfg());
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "phone";
  cache("https://a.example/", kPng);
  const std::string sha = icon_file_hash(kPng);
  LogCapture log;
  EXPECT_EQ(s->store_phone_icons({}), 0u);
  EXPECT_TRUE(log.lines.empty());
  // Each entry fails at one check of the chain, from the key through the index entry and its hash
  // to the length, the Base64 and the PNG signature.
  const std::vector<PhoneIconPush> refused = {
      {"no key", sha, text::base64_encode(png)},
      {"https://b.example/", sha, text::base64_encode(png)},                    // no entry
      {"https://a.example/", "0011223344556677", text::base64_encode(png)},     // other hash
      {"https://a.example/", sha, std::string(kMaxPhoneB64 + 1, 'A')},          // too long
      {"https://a.example/", sha, "***"},                                        // not Base64
      {"https://a.example/", sha, text::base64_encode("\xFF\xD8\xFF jpeg")},    // not a PNG
  };
  EXPECT_EQ(s->store_phone_icons(refused), 0u);
  EXPECT_EQ(log.lines.back(), "[icon] phone_icons: 0/6 new, 0 raw icons mapped");
  // A batch that stores nothing must not push the sites to the phone.
  EXPECT_TRUE(pushes.empty());
  // The address without its slash still finds the entry, because it is turned into a key first.
  EXPECT_EQ(s->store_phone_icons({{"https://a.example", sha, text::base64_encode(png)}}), 1u);
  EXPECT_EQ(pushes.size(), 1u);
  // The file maps the hash of the original icon to the hash of the phone's version, whose bytes
  // lie in the icons folder under their own hash.
  EXPECT_EQ(json::parse(slurp(cfg() / "phoneicons.json"))[sha], icon_file_hash(png));
  EXPECT_EQ(s->store_phone_icons({{"https://a.example", sha, text::base64_encode(png)}}), 0u);  // still there
  // With the file gone the same push counts as new again, so the mapping alone is not enough to
  // skip it.
  fs::remove(cfg() / "icons" / icon_file_hash(png));
  EXPECT_EQ(s->store_phone_icons({{"https://a.example", sha, text::base64_encode(png)}}), 1u);
}

TEST(IconCommandsTest, RowsThroughTheProgram) {
  tavix::testing::ProgramRig rig;
  std::string h = icon_file_hash(kPng);
  ASSERT_TRUE(write_icon_file(rig.config(), h, kPng).ok());
  ASSERT_TRUE(merge_icons_json(rig.config(), {{"https://a.example/", IconEntry{h, "image/png", "s", 1, false}}}).ok());
  auto a = rig.call("cached_icons", R"({"urls":["https://a.example","https://b.example"]})");
  ASSERT_TRUE(a.ok) << a.json;
  // Compared as raw text, so the field order data, hash, src is fixed too. b.example has no cached
  // icon and does not appear.
  EXPECT_EQ(a.json, R"({"https://a.example":{"data":")" + icon_data_url("image/png", kPng) + R"(","hash":")" + h +
                        R"(","src":"s"}})");
  spit(rig.dir.path() / "p.png", kPng);
  a = rig.call("icon_preview", json{{"src", (rig.dir.path() / "p.png").string()}}.dump());
  EXPECT_EQ(a.json, json(icon_data_url("image/png", kPng)).dump());
  EXPECT_EQ(rig.call("icon_preview", R"({"src":"/no/such.ico"})").json, R"("")");
  // Neither an empty text nor a relative icon path is a site address, so no job comes out of this
  // list.
  EXPECT_EQ(rig.call("refresh_icons", R"({"urls":["","icons/x.png"]})").json, "null");
  EXPECT_EQ(rig.call("phone_icons", R"({"entries":[]})").json, "0");
  // An entry without its third field fails the whole call, unlike a complete entry that is
  // refused, which only lowers the count.
  EXPECT_FALSE(rig.call("phone_icons", R"({"entries":[{"url":"u","hash":"h"}]})").ok);
  EXPECT_EQ(rig.call("site_icon", R"({"url":"not an address"})").json, "null");
  // The error text arrives as a JSON string, the same text that refresh_icon gives for an invalid
  // address.
  EXPECT_EQ(rig.call("refresh_icon", R"({"url":"not an address"})").json, R"("网址无效")");
}

}  // namespace
}  // namespace tavix::icon
