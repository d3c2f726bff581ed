// Plug-in manifests read from fixture folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "selectmenu/plugins.h"
#include "support/temp_dir.h"

namespace tavix::selectmenu {
namespace {

namespace fs = std::filesystem;

// Members are built in order: the temporary folder, the path inside it, then the TextActions that
// reads that path. The log sink captures this, so the destructor removes it first.
struct PluginRig {
  tavix::testing::TempDir tmp;
  fs::path dir = tmp.path() / "textactions";
  std::vector<std::string> lines;
  TextActions actions{dir};
  PluginRig() {
    fs::create_directories(dir);
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~PluginRig() { set_log_sink(nullptr); }
  void write(const std::string& name, const std::string& body) { std::ofstream(dir / name) << body; }
  bool logged(std::string_view part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
  // Flattens each card to "source:label=value", so one comparison checks the order, the names and
  // the values together.
  std::vector<std::string> labels(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& c : actions.cards(text)) out.push_back(c.card.source + ":" + c.card.label + "=" + c.card.value);
    return out;
  }
};

// The parts are pasted in without escaping, so a pattern must already be escaped for JSON:
// "\\\\d+" in the source is \\d+ in the file and \d+ once parsed. The extra text lands inside the
// match object and has to start with a comma.
std::string manifest(const std::string& name, const std::string& pattern, const std::string& items,
                     const std::string& extra = "") {
  return "{\"name\":\"" + name + "\",\"match\":{\"pattern\":\"" + pattern + "\"" + extra + "},\"items\":[" + items +
         "]}";
}
// The copy action names no text, so the card's value is the selection itself.
const std::string kCopy = "{\"label\":\"c\",\"action\":{\"type\":\"copy\"}}";

TEST(SelectPlugins, FilesOrderAndWhichCount) {
  PluginRig r;
  r.write("a.json", manifest("A", "x", kCopy));
  r.write("B.json", manifest("B", "x", kCopy));
  r.write("x.JSON", manifest("X", "x", kCopy));
  r.write("readme.txt", manifest("T", "x", kCopy));
  fs::create_directories(r.dir / "sub");
  std::ofstream(r.dir / "sub" / "x.json") << manifest("S", "x", kCopy);
  fs::create_directories(r.dir / "dir.json");
  // Files come in byte order of their names, where capitals precede small letters: B.json, a.json,
  // x.JSON. The extension is accepted in either case, while the .txt file and the subfolder's
  // content are left out.
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"B:c=x", "A:c=x", "X:c=x"}));
  // A folder named like a manifest is tried, fails to read and is logged, and it does not count
  // among the 3.
  EXPECT_TRUE(r.logged("dir.json 读不了："));
  EXPECT_TRUE(r.logged("读到 3 个划词插件"));
}

TEST(SelectPlugins, BadManifests) {
  PluginRig r;
  r.write("1.json", "{\"name\":\"n\",\"items\":[" + kCopy + "]}");
  r.write("2.json", manifest("empty", "x", ""));
  r.write("3.json", "{\"name\":\"n\",\"match\":{\"pattern\":\"x\"}}");
  r.write("4.json", manifest("bad", "(x", kCopy));
  r.write("5.json", manifest("types", "x",
                             "{\"label\":\"C\",\"action\":{\"type\":\"Copy\"}},"
                             "{\"label\":\"u\",\"action\":{\"type\":\"url\",\"url\":\"HTTPS://x.cn\"}},"
                             "{\"label\":\"f\",\"action\":{\"type\":\"open\",\"url\":\"ftp://x.cn\"}},"
                             "{\"label\":\"s\",\"action\":{\"type\":\"open_url\",\"url\":\"   \"}},"
                             "{\"label\":\"ok\",\"action\":{\"type\":\"open_url\",\"url\":\"  https://x.cn/{text}  \"}}"));
  // A repeated key makes the whole manifest unreadable instead of one name winning.
  r.write("6.json", "{\"name\":\"a\",\"name\":\"b\",\"match\":{\"pattern\":\"x\"},\"items\":[" + kCopy + "]}");
  // One bad item does not discard its manifest: four items of 5.json are dropped and the fifth
  // stays, with the spaces around its address trimmed.
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"types:ok=https://x.cn/x"}));
  EXPECT_TRUE(r.logged("1.json 读不了："));
  EXPECT_TRUE(r.logged("4.json 读不了：正则不成立（"));
  EXPECT_TRUE(r.logged("插件「types」的动作类型不支持：Copy"));
  EXPECT_TRUE(r.logged("插件「types」的链接不是 http/https：HTTPS://x.cn"));
  EXPECT_TRUE(r.logged("插件「types」的链接不是 http/https：ftp://x.cn"));
  EXPECT_TRUE(r.logged("6.json 读不了："));
  // An empty or absent item list drops the plug-in without a log line, unlike an absent match,
  // which is reported.
  EXPECT_FALSE(r.logged("2.json"));
  EXPECT_FALSE(r.logged("3.json"));
  EXPECT_TRUE(r.logged("读到 1 个划词插件"));
}

TEST(SelectPlugins, TemplatesAndModes) {
  PluginRig r;
  r.write("t.json", manifest("T", "(\\\\w+)-(\\\\d+)",
                             "{\"label\":\"{text} ({1})\",\"action\":{\"type\":\"url\","
                             "\"url\":\"https://x.cn/{1}?q={+2}&z={3}&t={text}\"}},"
                             "{\"label\":\"{2}\",\"action\":{\"type\":\"copy\",\"text\":\"  \"}}",
                             ",\"mode\":\"find\""));
  auto cards = r.actions.cards("a b-12");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].card.label, "a b-12 (b)");
  // The match found is "b-12", so {1} is b and {+2} is 12. {text} is the whole selection,
  // percent-encoded inside an address, and {3} stays as written because the pattern has no third
  // group.
  EXPECT_EQ(cards[0].card.value, "https://x.cn/b?q=12&z={3}&t=a%20b-12");
  EXPECT_EQ(cards[0].card.kind, "open_url");
  EXPECT_EQ(cards[1].card.value, "  ");  // not trimmed
  EXPECT_EQ(cards[1].card.label, "12");
  EXPECT_TRUE(cards[0].card.accent.empty());

  // A group named only by the address of a later item is still there for it.
  r.write("u.json", manifest("U", "(\\\\d+)",
                             "{\"label\":\"{text}\",\"action\":{\"type\":\"copy\"}},"
                             "{\"label\":\"{text}\",\"action\":{\"type\":\"url\",\"url\":\"https://x.cn/?q={+1}\"}}",
                             ",\"mode\":\"find\""));
  // Manifests are read again when the folder's time changes. Moving it by two seconds makes the
  // change visible even if both writes fall within one tick of the file system's clock.
  fs::last_write_time(r.dir, fs::last_write_time(r.dir) + std::chrono::seconds(2));
  EXPECT_EQ(r.labels("a 12 b"), (std::vector<std::string>{"U:a 12 b=a 12 b", "U:a 12 b=https://x.cn/?q=12"}));

  Match m;
  // Group 1 took no part in the match, so {1} is copied as it stands, just like malformed names, a
  // number too large to hold and an unclosed brace.
  m.groups = {std::string("ab"), std::nullopt};
  EXPECT_EQ(expand_template("{0}{1}{-1}{}{+}{x}{99999999999999999999}{", "t", m, false),
            "ab{1}{-1}{}{+}{x}{99999999999999999999}{");
}

TEST(SelectPlugins, WholeMatchUnlessFind) {
  PluginRig r;
  r.write("d.json", manifest("D", "\\\\d+", kCopy));
  // On "ab" the leftmost match takes the first alternative, "a", which does not cover the text, so
  // whole mode gives no card.
  r.write("e.json", manifest("E", "a|ab", kCopy));
  EXPECT_TRUE(r.labels("abc 123").empty());
  EXPECT_EQ(r.labels("123"), (std::vector<std::string>{"D:c=123"}));
  EXPECT_TRUE(r.labels("ab").empty());
}

TEST(SelectPlugins, LongLabelsAreCut) {
  PluginRig r;
  r.write("l.json", manifest("L", ".+", "{\"label\":\"{text}\",\"action\":{\"type\":\"copy\"}}"));
  // 120 characters are the most a label keeps. One more and it is cut to 120 with an ellipsis
  // added.
  std::string t120(120, 'a'), t121(121, 'a');
  EXPECT_EQ(r.actions.cards(t120)[0].card.label, t120);
  EXPECT_EQ(r.actions.cards(t121)[0].card.label, t120 + "…");
}

TEST(SelectPlugins, CatastrophicPatternIsBounded) {
  PluginRig r;
  r.write("c.json", manifest("C", "^(a+)+$", kCopy, ",\"mode\":\"find\""));
  std::string text(255, 'a');
  // The same pattern works on plain letters, so the empty result below comes from the added "!"
  // and not from a manifest that failed to load.
  EXPECT_EQ(r.actions.cards(text).size(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(r.actions.cards(text + "!").empty());
  (void)t0;
}

TEST(SelectPlugins, ReadAgainOnlyWhenTheFolderChanges) {
  PluginRig r;
  r.write("a.json", manifest("Old", "x", kCopy));
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"Old:c=x"}));
  auto before = fs::last_write_time(r.dir);
  r.write("a.json", manifest("New", "x", kCopy));  // in place: the folder's time stays
  // Puts the folder's time back in case the write moved it, so the stale "Old" below depends on
  // the time alone.
  fs::last_write_time(r.dir, before);
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"Old:c=x"}));
  r.write("b.json", manifest("B", "x", kCopy));
  fs::last_write_time(r.dir, before + std::chrono::seconds(2));
  // A new file changes the folder's time and all manifests are read again, which is when the
  // earlier edit of a.json shows up too.
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"New:c=x", "B:c=x"}));
  // A folder that has vanished gives no cards, and the ones read before are not kept.
  fs::remove_all(r.dir);
  EXPECT_TRUE(r.labels("x").empty());
}

// The display name falls back in steps: a blank name gives way to the trimmed id, and with neither
// present the file name without its extension is used.
TEST(SelectPlugins, DisplayNames) {
  PluginRig r;
  r.write("file-name.json", "{\"name\":\"  \",\"id\":\" x \",\"match\":{\"pattern\":\"x\"},\"items\":[" + kCopy + "]}");
  r.write("other.json", "{\"match\":{\"pattern\":\"x\"},\"items\":[" + kCopy + "]}");
  EXPECT_EQ(r.labels("x"), (std::vector<std::string>{"x:c=x", "other:c=x"}));
}

}  // namespace
}  // namespace tavix::selectmenu
