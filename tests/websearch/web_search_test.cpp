// The web search commands through the program's dispatcher, with recording
// fakes for every port: the browsers, the desktop's opener, the site window,
// the dock menu and the search panel's hide.
#include "websearch/module/web_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "core/log.h"
#include "prefs/prefs_file.h"
#include "records/menu.h"
#include "support/test_program.h"
#include "websearch/module/module.h"

namespace tavix::websearch {
namespace {

using Engines = std::vector<SearchEngine>;
using sites::SiteSize;

// What the ports were asked, in order, as one line each.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> events;
  Status browser_answer;  // what open_in_browser gives
  Status site_answer;
  Status menu_answer;
  std::optional<ScreenPos> origin{ScreenPos{100, 200}};
  std::vector<MenuEntry> menu_rows;

  void note(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return std::exchange(events, {});
  }

  WebSearchPorts ports() {
    WebSearchPorts p;
    p.open_in_browser = [this](std::string_view b, std::string_view url) {
      note("browser " + std::string(b) + " " + std::string(url));
      return browser_answer;
    };
    // Starts nothing, as when the desktop has no browser.
    p.system_open = [this](std::string_view url) { note("system " + std::string(url)); };
    p.open_site = [this](std::string_view url, SiteSize preset) {
      note("site " + std::string(url) + " " + std::string(preset == SiteSize::None ? "none" : sites::size_word(preset)));
      return site_answer;
    };
    p.hide_search_panel = [this] { note("hide"); };
    p.show_menu = [this](std::vector<MenuEntry> rows, std::optional<ScreenPos> at) {
      note("menu " + (at ? std::to_string(at->x) + "," + std::to_string(at->y) : std::string("pointer")));
      std::lock_guard lk(mu);
      menu_rows = std::move(rows);
      return menu_answer;
    };
    p.search_window_origin = [this] { return origin; };
    return p;
  }
};

class WebSearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ProgramOptions opts;
    opts.install = [this](kernel::Wiring& w) { install(w, rec.ports()); };
    program = testing::rows_program(shell, dir, opts);
    use_engines({{"A", "https://a.test/s?q={q}"}, {"NoQ", "https://noq.test/"}, {"", "https://www.B.test/?k={q}"}});
  }
  void use_engines(Engines rows) {
    AppPrefs p;
    p.searchEngines = std::move(rows);
    ASSERT_TRUE(prefs::write_prefs(dir.path() / "config", p).ok());
  }
  testing::CallRecorder::Answer call(const std::string& name, const std::string& payload) {
    return testing::call(*program, name, payload);
  }
  // A rejection's text as the page receives it.
  static std::string rejection(const testing::CallRecorder::Answer& a) {
    EXPECT_FALSE(a.ok) << a.json;
    return nlohmann::json::parse(a.json).get<std::string>();
  }

  Recorder rec;
  testing::TempDir dir;
  platform::FakeShell shell;
  std::unique_ptr<app::Program> program;
};

TEST_F(WebSearchCommands, EnginesListedWithDenseIds) {
  auto a = call("web_search_engines", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"([{"id":"0","name":"A"},{"id":"1","name":"b.test"}])");
  use_engines({});
  a = call("web_search_engines", "{}");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, "[]");
}

TEST_F(WebSearchCommands, ChecksComeInTheirOrder) {
  // A keyword first, then an engine, then the address, then the browser's name.
  struct Case {
    Engines engines;
    const char* payload;
    const char* want;
  } cases[] = {
      {{}, R"({"query":"  ","browser":"nope"})", "没有要搜索的内容"},
      {{{"NoQ", "https://noq.test/"}}, R"({"query":"x","browser":"nope"})", "没有可用的搜索引擎"},
      {{{"H", "https://{q}.h.test/"}}, R"({"query":"a b","browser":"nope"})", "搜索引擎地址无效"},
      {{{"A", "https://a.test/?q={q}"}}, R"({"query":"x","browser":"Edge"})", "不认识的浏览器：Edge"},
      {{{"A", "https://a.test/?q={q}"}}, R"({"query":"x","browser":" firefox "})", "不认识的浏览器：firefox"},
  };
  for (const auto& c : cases) {
    use_engines(c.engines);
    EXPECT_EQ(rejection(call("open_web_search", c.payload)), c.want) << c.payload;
    EXPECT_TRUE(rec.taken().empty()) << c.payload;  // nothing opened, the panel left as it is
  }
  // The menu checks the first two; an address that cannot be filled still gets its menu.
  use_engines({});
  EXPECT_EQ(rejection(call("open_web_search_menu", R"({"query":" "})")), "没有要搜索的内容");
  EXPECT_EQ(rejection(call("open_web_search_menu", R"({"query":"x"})")), "没有可用的搜索引擎");
  use_engines({{"H", "https://{q}.h.test/"}});
  EXPECT_TRUE(call("open_web_search_menu", R"({"query":"a b"})").ok);
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"menu pointer"});
  // A missing keyword is the command layer's refusal.
  EXPECT_FALSE(call("open_web_search", R"({"engine":"0"})").ok);
}

TEST_F(WebSearchCommands, BrowsersDecideAlone) {
  std::vector<std::string> lines;
  std::mutex mu;
  set_log_sink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  const std::string url = "https://www.b.test/?k=a%20b";
  // Trimmed; the size is ignored when a browser is named.
  ASSERT_TRUE(call("open_web_search", R"({"query":" a b ","engine":"1","browser":" edge ","size":"small"})").ok);
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"browser edge " + url, "hide"}));
  ASSERT_TRUE(call("open_web_search", R"({"query":"a b","engine":"1","browser":"chrome"})").ok);
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"browser chrome " + url, "hide"}));
  // The default browser: handed over, the line written, the panel hidden
  // although the desktop started nothing.
  ASSERT_TRUE(call("open_web_search", R"({"query":"a b","engine":"1","browser":"system"})").ok);
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"system " + url, "hide"}));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(lines, std::vector<std::string>{"[search] 系统默认浏览器打开 " + url});
  }
  set_log_sink(nullptr);
  // A browser that does not start: its text, the panel stays.
  rec.browser_answer = err("没找到 Chrome");
  EXPECT_EQ(rejection(call("open_web_search", R"({"query":"q","browser":"chrome"})")), "没找到 Chrome");
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"browser chrome https://a.test/s?q=q"});
}

TEST_F(WebSearchCommands, SiteWindowSizes) {
  struct Case {
    const char* extra;
    const char* preset;
  } cases[] = {
      {"", "none"},
      {R"(,"size":"phone")", "phone"},
      {R"(,"size":"small")", "small"},
      {R"(,"size":"medium")", "medium"},
      {R"(,"size":"large")", "large"},
      {R"(,"size":"huge")", "large"},
      {R"(,"size":" phone")", "large"},  // not trimmed
      {R"(,"size":"Phone")", "large"},
      {R"(,"size":"small","browser":"  ")", "small"},  // an empty browser names none
  };
  for (const auto& c : cases) {
    std::string payload = std::string(R"({"query":"中")") + c.extra + "}";
    ASSERT_TRUE(call("open_web_search", payload).ok) << payload;
    EXPECT_EQ(rec.taken(), (std::vector<std::string>{"site https://a.test/s?q=%E4%B8%AD " + std::string(c.preset), "hide"}))
        << payload;
  }
  // A window that cannot be opened: its text, the panel stays.
  rec.site_answer = err("开不了窗口");
  EXPECT_EQ(rejection(call("open_web_search", R"({"query":"x","engine":"7"})")), "开不了窗口");
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"site https://a.test/s?q=x none"});
}

TEST_F(WebSearchCommands, AnAddressWithoutSchemeIsSearchedAsHttpsAndStaysAsTyped) {
  use_engines({{"", "www.Example.TEST/find?q={q}"}});
  auto a = call("web_search_engines", "{}");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"([{"id":"0","name":"example.test"}])");
  ASSERT_TRUE(call("open_web_search", R"({"query":"a+b"})").ok);
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"site https://www.example.test/find?q=a%2Bb none", "hide"}));
  EXPECT_EQ(prefs::load_prefs(dir.path() / "config").searchEngines,
            (Engines{{"", "www.Example.TEST/find?q={q}"}}));
}

TEST_F(WebSearchCommands, MenuRowsAndAnchor) {
  // An id past the end falls back to the first engine: the rows carry "0".
  ASSERT_TRUE(call("open_web_search_menu", R"({"query":"  a b ","engine":"7"})").ok);
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"menu pointer"});
  const char* kWant =
      R"([{"label":"手机窗口","command":"open_web_search","args":{"engine":"0","query":"a b","size":"phone"},"danger":false},)"
      R"({"label":"小窗口","command":"open_web_search","args":{"engine":"0","query":"a b","size":"small"},"danger":false},)"
      R"({"label":"中窗口","command":"open_web_search","args":{"engine":"0","query":"a b","size":"medium"},"danger":false},)"
      R"({"label":"大窗口","command":"open_web_search","args":{"engine":"0","query":"a b","size":"large"},"danger":false},)"
      R"({"label":"用默认浏览器打开","command":"open_web_search","args":{"browser":"system","engine":"0","query":"a b"},"danger":false},)"
      R"({"label":"使用Chrome打开","command":"open_web_search","args":{"browser":"chrome","engine":"0","query":"a b"},"danger":false},)"
      R"({"label":"使用Edge打开","command":"open_web_search","args":{"browser":"edge","engine":"0","query":"a b"},"danger":false}])";
  EXPECT_EQ(write_compact(rec.menu_rows), kWant);
  EXPECT_EQ(write_compact(menu_rows("0", "a b")), kWant);

  // Alt+→: the tile's corner in CSS pixels, scaled and put on the panel's origin.
  ASSERT_TRUE(call("open_web_search_menu", R"({"query":"x","engine":"1","x":10,"y":20.25,"dpr":2})").ok);
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"menu 120,241"});
  EXPECT_EQ(nlohmann::json::parse(write_compact(rec.menu_rows))[0]["args"]["engine"], "1");
  // The menu that cannot be shown: its text.
  rec.menu_answer = err("菜单窗口建不了");
  EXPECT_EQ(rejection(call("open_web_search_menu", R"({"query":"x"})")), "菜单窗口建不了");
  // A mistyped anchor is the command layer's refusal.
  EXPECT_FALSE(call("open_web_search_menu", R"({"query":"x","x":"10"})").ok);
}

TEST(WebSearchMenuGeometry, AnchorTable) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::optional<ScreenPos> origin;
    std::optional<double> x, y, dpr;
    std::optional<ScreenPos> want;
  } cases[] = {
      {ScreenPos{100, 200}, 10, 20, 1.5, ScreenPos{115, 230}},
      {ScreenPos{100, 200}, 10, 20, std::nullopt, std::nullopt},  // missing dpr
      {ScreenPos{100, 200}, std::nullopt, 20, 1, std::nullopt},
      {ScreenPos{100, 200}, 10, std::nullopt, 1, std::nullopt},
      {ScreenPos{100, 200}, 10, 20, 0, std::nullopt},             // dpr 0
      {ScreenPos{100, 200}, 10, 20, -1, std::nullopt},
      {ScreenPos{100, 200}, 10, 20, kNaN, std::nullopt},
      {std::nullopt, 10, 20, 1, std::nullopt},                    // no search window
      {ScreenPos{0, 0}, 2.5, -2.5, 1, ScreenPos{3, -3}},          // halves away from zero
      {ScreenPos{0, 0}, 1.25, -1.25, 2, ScreenPos{3, -3}},
      {ScreenPos{0, 0}, 1e12, -1e12, 1, ScreenPos{kMax, kMin}},  // saturated
      {ScreenPos{10, -10}, 1e12, -1e12, 1, ScreenPos{kMax, kMin}},
      {ScreenPos{7, 9}, kNaN, 4, 1, ScreenPos{7, 13}},            // not a number: 0
      {ScreenPos{7, 9}, std::numeric_limits<double>::infinity(), 0, 1, ScreenPos{kMax, 9}},
  };
  for (const auto& c : cases) {
    WebSearchPorts p;
    p.search_window_origin = [&] { return c.origin; };
    EXPECT_EQ(web_search_menu_geometry(p, c.x, c.y, c.dpr), c.want)
        << (c.x ? *c.x : -0.0) << " " << (c.y ? *c.y : -0.0) << " " << (c.dpr ? *c.dpr : -0.0);
  }
}

}  // namespace
}  // namespace tavix::websearch
