// Discovery: link tags, scores, the choice between links, manifests and the
// favicon fallback, and "data:" URLs.
#include <gtest/gtest.h>

#include <chrono>

#include "icon/discover.h"
#include "icon_test_util.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;

// Checks icon discovery from its parsing helpers up to the final choice of an address. Size
// scores, link tags, data: URLs and address resolution are tested as plain functions on text, and
// parse_icon_links then runs on whole pages. Its network is a ScriptedNet, where an address
// without an entry is a failed fetch and take() gives the requests in order. Optional results are
// compared through value_or("none"), so "none" in a table stands for no icon.
TEST(DiscoverTest, SizesScores) {
  // The score is width times height of the first size that parses, not of the largest: "16x16
  // 32x32" gives 256, and "abc 180x180" skips the word and gives 32400. "any" counts as 1024 x
  // 1024 = 1048576 in either case, but the x between the numbers must be lower case. The no-break
  // space literal is split in two because a hex escape would otherwise take the following 8 as one
  // more digit.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"16x16 32x32", 256}, {"any 16x16", 1'048'576}, {"16x16 any", 256}, {"ANY", 1'048'576},
      {"0x0", 0},           {"-16x16", -256},         {"16X16", 0},       {"x16", 0},
      {"+16x+16", 256},     {"", 0},                  {"abc 180x180", 32'400},
      {"99999999999999999999x1 2x2", 4},  // overflow does not parse
      {"\xC2\xA0" "8x8", 64},              // U+00A0 is white space
  };
  for (const auto& [in, score] : cases) EXPECT_EQ(icon_sizes_score(in), score) << in;
}

TEST(DiscoverTest, LinkTagScan) {
  auto tags = scan_link_tags(
      "<LINK REL=\"Shortcut Icon\" HREF=/f.ico>"
      "<!-- <link rel=icon href=c.png> -->"
      "<link rel='icon' href='a>b' sizes=1x1>"
      "<link/rel=x =y novalue href = \"q\">"
      "<link");
  ASSERT_EQ(tags.size(), 5u);
  // Attribute names come back in lower case and values as written, so code that looks at rel must
  // compare without regard to case.
  EXPECT_EQ(tags[0], (LinkTag{{"rel", "Shortcut Icon"}, {"href", "/f.ico"}}));
  EXPECT_EQ(tags[1], (LinkTag{{"rel", "icon"}, {"href", "c.png"}}));  // comments are not skipped
  EXPECT_EQ(tags[2], (LinkTag{{"rel", "icon"}, {"href", "a"}}));      // ">" in quotes ends the tag
  // A slash separates attributes like a space does. The stray "=" before y is dropped, which
  // leaves y as a name with an empty value, the same form as novalue.
  EXPECT_EQ(tags[3], (LinkTag{{"rel", "x"}, {"y", ""}, {"novalue", ""}, {"href", "q"}}));
  // A tag cut off by the end of the text still counts, here with no attributes.
  EXPECT_TRUE(tags[4].empty());
}

TEST(DiscoverTest, LinkTagScanIsBounded) {
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "<link rel=icon>";
  EXPECT_EQ(scan_link_tags(many).size(), kMaxLinkTags);
  std::string attrs = "<link";
  for (int i = 0; i < 100; ++i) attrs += " a" + std::to_string(i);
  EXPECT_EQ(scan_link_tags(attrs + ">")[0].size(), kMaxLinkAttrs);
  // The 9000 spaces push href beyond the first 8192 bytes of the tag, so the tag is still reported
  // but that attribute is not.
  std::string long_tag = "<link rel=icon " + std::string(9000, ' ') + "href=x>";
  EXPECT_EQ(link_attr(scan_link_tags(long_tag)[0], "href"), nullptr);  // cut at 8 KiB

  // About 285,000 tag starts and not one ">". A scan that looked for the end of each tag through
  // the whole rest would take quadratic time.
  std::string hostile;
  while (hostile.size() < 2'000'000) hostile += "<link a";
  auto t0 = std::chrono::steady_clock::now();
  auto tags = scan_link_tags(hostile);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(tags.size(), kMaxLinkTags);
  // The time is recorded, not asserted, so a slow machine cannot fail the test.
  RecordProperty("hostile_scan_ms", static_cast<int>(ms));
}

TEST(DiscoverTest, DataUrls) {
  // The scheme must be lower case while the base64 mark may be in any case. Missing padding is
  // accepted, but a lone character or a space in the Base64 is not. Between the colon and the
  // comma 256 characters pass and 257 do not. "data:," decodes to an empty string, which differs
  // from no result, and a broken percent escape stays in the output as it stands.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"data:,a%20b%2", std::string("a b%2")},
      {"DATA:,x", std::nullopt},
      {"data:image/png;BASE64,iVBORw0KGgo=", std::string("\x89PNG\r\n\x1A\n", 8)},
      {"data:image/png;base64,iVBORw0KGgo", std::string("\x89PNG\r\n\x1A\n", 8)},
      {"data:;base64,A", std::nullopt},
      {"data:;base64,a b", std::nullopt},
      {"data:" + std::string(257, 'a') + ",x", std::nullopt},
      {"data:" + std::string(256, 'a') + ",x", std::string("x")},
      {"data:," + std::string(2'800'001, 'a'), std::nullopt},
      {"data:,", std::string()},
      {"data:x", std::nullopt},
      {"data:,%zz+", std::string("%zz+")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_data_url(in), out) << in.substr(0, 40);
}

TEST(DiscoverTest, Resolve) {
  // An empty reference means the page itself: the query stays and the fragment goes.
  EXPECT_EQ(resolve_icon_href("https://a.example/x/y?q#f", "").value_or("none"), "https://a.example/x/y?q");
  EXPECT_EQ(resolve_icon_href("https://a.example/x/", " i.png ").value_or("none"), "https://a.example/x/i.png");
  EXPECT_EQ(resolve_icon_href("http://a.example/", "//cdn.example/i").value_or("none"), "http://cdn.example/i");
  // A data: address is refused here although a data: link can be chosen, as the "data link" case
  // of ChoiceTable shows, so it must not depend on this function.
  for (const char* bad : {"javascript:alert(1)", "data:image/png,x", "ftp://h/i", "file:///etc/passwd"})
    EXPECT_FALSE(resolve_icon_href("https://a.example/", bad)) << bad;
}

// The files are keyed by full address, and want is the chosen address or "none".
struct ChoiceCase {
  const char* name;
  std::string html;
  std::map<std::string, std::string> files;
  const char* want;
};

TEST(DiscoverTest, ChoiceTable) {
  // Both icons score 192 x 192 = 36864, so the first, i.png, must win. Its relative src is
  // resolved against the manifest's address, which turns /app/m.json into /app/i.png and not
  // /i.png.
  const std::string m = R"({"icons":[{"src":"i.png","sizes":"192x192"},{"src":"j.png","sizes":"192x192"}]})";
  // Traced scores: the manifest's 36864 beats a 180x180 link with 32400, and sizes=any with
  // 1048576 beats the manifest. Among manifests the score does not decide: /b.json wins with an
  // icon that has no sizes because it comes later.
  const ChoiceCase cases[] = {
      {"capitals after a redirect", R"(<LINK REL="Shortcut Icon" HREF="/f.ico">)", {}, "https://final.example/f.ico"},
      {"apple touch beats plain", R"(<link rel=icon href=/a.png><link rel=apple-touch-icon sizes=180x180 href=/t.png>)", {},
       "https://final.example/t.png"},
      {"equal: apple touch wins", R"(<link rel=icon href=/a.png><link rel=apple-touch-icon href=/t.png>)", {},
       "https://final.example/t.png"},
      {"equal plain: first", R"(<link rel=icon href=/a.png><link rel=icon href=/b.png>)", {}, "https://final.example/a.png"},
      {"svg and ico lose to png", R"(<link rel=icon href=/a.svg><link rel=icon href=/b.ico><link rel=icon href=/c.png>)", {},
       "https://final.example/c.png"},
      {"type svg", R"(<link rel=icon type=image/svg+xml href=/c><link rel=icon type=image/x-icon href=/d>)", {},
       "https://final.example/d"},
      {"mask and precomposed do not count", R"(<link rel=mask-icon href=/m.png><link rel=apple-touch-icon-precomposed href=/p.png>)",
       {{"https://final.example/favicon.ico", kPng}}, "https://final.example/favicon.ico"},
      {"manifest beats a smaller link", R"(<link rel=icon sizes=180x180 href=/t.png><link rel=manifest href=/app/m.json>)",
       {{"https://final.example/app/m.json", m}}, "https://final.example/app/i.png"},
      {"any beats the manifest", R"(<link rel=icon sizes=any href=/s.svg><link rel=manifest href=/app/m.json>)",
       {{"https://final.example/app/m.json", m}}, "https://final.example/s.svg"},
      {"equal scores: manifest", R"(<link rel=icon sizes=192x192 href=/t.png><link rel=MANIFEST href=/app/m.json>)",
       {{"https://final.example/app/m.json", m}}, "https://final.example/app/i.png"},
      {"later manifest wins", R"(<link rel=manifest href=/a.json><link rel=manifest href=/b.json>)",
       {{"https://final.example/a.json", m}, {"https://final.example/b.json", R"({"icons":[{"src":"/z.png"}]})"}},
       "https://final.example/z.png"},
      {"broken manifests leave links deciding", R"(<link rel=manifest href=/a.json><link rel=manifest href=/b.json><link rel=icon href=/l.png>)",
       {{"https://final.example/a.json", "[1]"}, {"https://final.example/b.json", R"({"icons":{}})"}}, "https://final.example/l.png"},
      {"data link", R"(<link rel=icon href="data:image/png;base64,AAAA">)", {}, "data:image/png;base64,AAAA"},
      {"favicon 404 page", "<p>nothing</p>", {{"https://final.example/favicon.ico", "<html>404</html>"}}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNet net;
    net.files = c.files;
    EXPECT_EQ(parse_icon_links("https://final.example/page?x#y", c.html, net).value_or("none"), c.want);
  }
  // A page address that does not parse ends the work before any request, so not even /favicon.ico
  // is asked for.
  ScriptedNet net;
  EXPECT_FALSE(parse_icon_links("not a url", "<link rel=icon href=/a.png>", net));
  EXPECT_TRUE(net.take().empty());
}

TEST(DiscoverTest, OnlyTheLastManifestsAreFetched) {
  ScriptedNet net;
  std::string html;
  // Of m0 to m9 the last four are fetched, in page order. None has an answer, so the plain link
  // decides, and since a link was found /favicon.ico is not requested.
  for (int i = 0; i < 10; ++i) html += "<link rel=manifest href=/m" + std::to_string(i) + ".json>";
  html += "<link rel=icon href=/x.png>";
  EXPECT_EQ(parse_icon_links("https://a.example/", html, net).value_or("none"), "https://a.example/x.png");
  EXPECT_EQ(net.take(), (std::vector<std::string>{"get https://a.example/m6.json", "get https://a.example/m7.json",
                                                  "get https://a.example/m8.json", "get https://a.example/m9.json"}));
}

}  // namespace
}  // namespace tavix::icon
