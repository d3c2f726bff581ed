/*
 * Spoils preference records, passes them through sanitize_prefs and compares what comes back with
 * the wanted value. cases() pairs an edit with its check; the first test gives each case a fresh
 * default record, so cases can't affect one another there. A later test piles the same edits onto
 * one record in table order, which makes that order matter where two cases set the same field.
 * Media folder lists are tested apart, by calling medialib::roots_canonical directly.
 */
#include "prefs/sanitize.h"

#include <gtest/gtest.h>

#include <functional>

#include "medialib/roots.h"

namespace tavix::prefs {
namespace {

using Edit = std::function<void(AppPrefs&)>;
using Check = std::function<void(const AppPrefs&)>;

struct Case {
  const char* name;
  Edit edit;
  Check check;
};

// T is deduced from both the member pointer and want, and the two must agree. That is why callers
// spell out std::string(...) and 100u: a bare literal would not compile.
template <typename T>
Check expect(T AppPrefs::*field, T want) {
  return [field, want](const AppPrefs& p) { EXPECT_EQ(p.*field, want); };
}

std::vector<Case> cases() {
  using P = AppPrefs;
  std::vector<Case> v;
  auto add = [&v](const char* name, Edit e, Check c) { v.push_back({name, std::move(e), std::move(c)}); };
  // iconSize: 24..56
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 24}, {24, 24}, {40, 40}, {56, 56}, {57, 56}, {4294967295u, 56}})
    add("iconSize", [in](P& p) { p.iconSize = in; }, expect(&P::iconSize, out));
  // Words here match by exact case: "Dark" falls back to "system" instead of becoming "dark". The
  // edge trigger further down is more lenient.
  add("theme Dark", [](P& p) { p.theme = "Dark"; }, expect(&P::theme, std::string("system")));
  add("theme light", [](P& p) { p.theme = "light"; }, expect(&P::theme, std::string("light")));
  for (const char* l : {"EN", "zh-CN", ""})
    add("lang", [l](P& p) { p.lang = l; }, expect(&P::lang, std::string("system")));
  add("lang en", [](P& p) { p.lang = "en"; }, expect(&P::lang, std::string("en")));
  // serverUrl
  struct Url {
    const char* in;
    const char* out;
  };
  for (auto u : {Url{"  https://sync.example.com///  ", "https://sync.example.com"},
                 Url{"ftp://sync.example.com", kProductSiteUrl}, Url{"", kProductSiteUrl},
                 Url{"http://127.0.0.1:8777/", kProductSiteUrl}, Url{"http://127.0.0.1:8778/", "http://127.0.0.1:8778"},
                 Url{"http://x", "http://x"}, Url{"http://", kProductSiteUrl}, Url{"https:/", kProductSiteUrl}, Url{"HTTP://x", kProductSiteUrl},
                 Url{"\u3000http://a.example/\u00a0", "http://a.example"}})
    add("serverUrl", [u](P& p) { p.serverUrl = u.in; }, expect(&P::serverUrl, std::string(u.out)));
  add("syncKey", [](P& p) { p.syncKey = " \tabc \n"; }, expect(&P::syncKey, std::string("abc")));
  add("searchWidth Half", [](P& p) { p.searchWidth = "Half"; }, expect(&P::searchWidth, std::string("full")));
  add("searchWidth two-thirds", [](P& p) { p.searchWidth = "two-thirds"; },
      expect(&P::searchWidth, std::string("two-thirds")));
  // search engines
  add("engines [] stays", [](P& p) { p.searchEngines.clear(); }, expect(&P::searchEngines, std::vector<SearchEngine>{}));
  // An empty list on its own is kept, but an empty list beside searchEngine gets the default
  // engines. The older keys must then be unset: left in place, they would refill the list the next
  // time it was emptied.
  add("engines [] with older key",
      [](P& p) {
        p.searchEngines.clear();
        p.searchEngine = "baidu";
      },
      [](const P& p) {
        EXPECT_EQ(p.searchEngines, default_search_engines());
        EXPECT_FALSE(p.searchEngine.has_value());
        EXPECT_FALSE(p.searchEngineUrl.has_value());
      });
  add("engines blank row", [](P& p) { p.searchEngines = {{"  ", "  "}}; },
      expect(&P::searchEngines, std::vector<SearchEngine>{}));
  add("older keys cleared beside a list", [](P& p) { p.searchEngineUrl = "https://x/{q}"; },
      [](const P& p) {
        EXPECT_EQ(p.searchEngines, default_search_engines());
        EXPECT_FALSE(p.searchEngineUrl.has_value());
      });
  add("dockStyle CENTER", [](P& p) { p.dockStyle = "CENTER"; }, expect(&P::dockStyle, std::string("card")));
  add("dockStyle flush", [](P& p) { p.dockStyle = "flush"; }, expect(&P::dockStyle, std::string("flush")));
  add("dockTransparency", [](P& p) { p.dockTransparency = 101; }, expect(&P::dockTransparency, 100u));
  // chords
  add("hotkey lower case", [](P& p) { p.hotkey = "ctrl+shift+k"; }, expect(&P::hotkey, std::string("Ctrl+Shift+K")));
  // A main hotkey needs a real key after its modifiers, so "Ctrl+Alt" turns into "off". The edge
  // hotkey in the next case accepts the same two modifiers alone and just gets its spelling
  // corrected.
  add("hotkey modifiers only", [](P& p) { p.hotkey = "Ctrl+Alt"; }, expect(&P::hotkey, std::string("off")));
  add("edge modifiers only", [](P& p) { p.edgeHotkeyLeft = "ctrl+alt"; },
      expect(&P::edgeHotkeyLeft, std::string("Ctrl+Alt")));
  add("unparsable chords", [](P& p) {
        for (std::string* s : {&p.hotkey, &p.clipHotkey, &p.fileHotkey, &p.notebookHotkey, &p.vaultHotkey,
                               &p.edgeHotkeyLeft, &p.edgeHotkeyRight, &p.longPressHotkey})
          *s = "Ctrl+Bogus";
      },
      [](const P& p) {
        for (const std::string* s : {&p.hotkey, &p.clipHotkey, &p.fileHotkey, &p.notebookHotkey, &p.vaultHotkey,
                                     &p.edgeHotkeyLeft, &p.edgeHotkeyRight, &p.longPressHotkey})
          EXPECT_EQ(*s, "off");
      });
  add("long press two modifiers", [](P& p) { p.longPressHotkey = "alt + win"; },
      expect(&P::longPressHotkey, std::string("Alt+Win")));
  add("vault limits", [](P& p) {
        p.vaultLockMinutes = 241;
        p.vaultClipClear = 601;
      },
      [](const P& p) {
        EXPECT_EQ(p.vaultLockMinutes, 240u);
        EXPECT_EQ(p.vaultClipClear, 600u);
      });
  // Trimming has to come before the full-path test, because a path with leading blanks would count
  // as relative and be lost as "".
  add("notebookDir absolute", [](P& p) { p.notebookDir = "  /home/u/Notes  "; },
      expect(&P::notebookDir, std::string("/home/u/Notes")));
  add("notebookDir relative", [](P& p) { p.notebookDir = "Notes"; }, expect(&P::notebookDir, std::string("")));
  add("notebookDir drive form", [](P& p) { p.notebookDir = "C:notes"; }, expect(&P::notebookDir, std::string("")));
  // 0 is kept as a value of its own and not clamped, whereas 1 and 80 rise to 1024.
  for (auto [in, out] : {std::pair<uint16_t, uint16_t>{80, 1024}, {0, 0}, {1, 1024}, {1024, 1024}, {8080, 8080}})
    add("mediaWebPort", [in](P& p) { p.mediaWebPort = in; }, expect(&P::mediaWebPort, out));
  add("ctxGroups", [](P& p) { p.ctxGroups = "Site, EXPLORER"; }, expect(&P::ctxGroups, std::string("site,explorer")));
  add("ctxExclude", [](P& p) { p.ctxExclude = " A.exe,,a.EXE "; }, expect(&P::ctxExclude, std::string("a.exe")));
  add("selectMenuExclude", [](P& p) { p.selectMenuExclude = "X.exe, y.exe,x.exe"; },
      expect(&P::selectMenuExclude, std::string("x.exe,y.exe")));
  // Panels come out in a fixed order, not the order given: search precedes vault although vault
  // was listed first. The exclude lists above keep the order of first appearance.
  add("pinnedPanels", [](P& p) { p.pinnedPanels = "vault, search,Vault"; },
      expect(&P::pinnedPanels, std::string("search,vault")));
  add("minimizeOnBlur", [](P& p) { p.minimizeOnBlur = "medialib,dock,media"; },
      expect(&P::minimizeOnBlur, std::string("media,medialib")));
  add("panelPos", [](P& p) { p.panelPos = "vault:1,2;search:0,0;bogus:1,1"; },
      expect(&P::panelPos, std::string("vault:1,2")));
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 200}, {200, 200}, {10000, 10000}, {10001, 10000}})
    add("edgeHotkeyDwellMs", [in](P& p) { p.edgeHotkeyDwellMs = in; }, expect(&P::edgeHotkeyDwellMs, out));
  add("trigger Wheel", [](P& p) { p.edgeHotkeyTrigger = " Wheel "; },
      expect(&P::edgeHotkeyTrigger, std::string("wheel")));
  add("trigger scroll", [](P& p) { p.edgeHotkeyTrigger = "scroll"; },
      expect(&P::edgeHotkeyTrigger, std::string("dwell")));
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 200}, {3000, 3000}, {3001, 3000}})
    add("longPressMs", [in](P& p) { p.longPressMs = in; }, expect(&P::longPressMs, out));
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 0}, {3000, 3000}, {3001, 3000}})
    add("ctxHoldMs", [in](P& p) { p.ctxHoldMs = in; }, expect(&P::ctxHoldMs, out));
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{500, 1000}, {1000, 1000}, {10001, 10000}})
    add("selectMenuTimeoutMs", [in](P& p) { p.selectMenuTimeoutMs = in; }, expect(&P::selectMenuTimeoutMs, out));
  // These fields are passed on as they are: the host keeps its blanks, the relative folder isn't
  // emptied as notebookDir is, and phonePort 1 isn't raised to 1024 as mediaWebPort is.
  add("booleans, phone and save folder pass", [](P& p) {
        p.phoneHost = "  host  ";
        p.phonePort = 1;
        p.lastSaveDir = " rel ";
        p.dockBlur = false;
      },
      [](const P& p) {
        EXPECT_EQ(p.phoneHost, "  host  ");
        EXPECT_EQ(p.phonePort, 1);
        EXPECT_EQ(p.lastSaveDir, " rel ");
        EXPECT_FALSE(p.dockBlur);
      });
  return v;
}

TEST(Sanitize, CaseTableAndSecondPassChangesNothing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    AppPrefs p = default_prefs();
    c.edit(p);
    AppPrefs once = sanitize_prefs(p);
    c.check(once);
    // The output must itself be acceptable input: a port raised from 80 to 1024 has to stay 1024
    // on the second pass.
    EXPECT_EQ(sanitize_prefs(once), once);
  }
}

TEST(Sanitize, DefaultsAreAlreadyInRange) { EXPECT_EQ(sanitize_prefs(default_prefs()), default_prefs()); }

TEST(Sanitize, EverythingWrongAtOnceIsAFixedPointAfterOnePass) {
  AppPrefs p = default_prefs();
  // Later edits of the same field win, but different fields add up to mixes that no single case
  // has: searchEngines ends as the blank row while both searchEngine and searchEngineUrl are set.
  // The cases' own checks don't apply to such a mix.
  for (const Case& c : cases()) c.edit(p);
  AppPrefs once = sanitize_prefs(p);
  EXPECT_EQ(sanitize_prefs(once), once);
}

TEST(MediaRoots, Cleaning) {
  using R = std::vector<MediaRoot>;
  // Rows are name and path. An empty name is taken from the last folder, and a path keeps its
  // trailing slash, yet "/srv/A" and "/srv/A/" count as the same folder. "C:\\Pictures" is
  // dropped, so the table holds for POSIX paths.
  struct RootCase {
    const char* name;
    R in;
    R out;
  } table[] = {
      {"trimmed, named by the last folder", {{"", "  /srv/Pictures/Trips/ "}}, {{"Trips", "/srv/Pictures/Trips/"}}},
      {"own name kept, trimmed", {{" Mine ", "/a"}}, {{"Mine", "/a"}}},
      {"relative and empty dropped", {{"x", "pics"}, {"y", "   "}, {"z", "C:\\Pictures"}}, {}},
      {"same folder twice, first wins", {{"", "/srv/A"}, {"", "/srv/A/"}, {"", "/srv/B"}},
       {{"A", "/srv/A"}, {"B", "/srv/B"}}},
      {"names differing in case are two folders", {{"", "/srv/A"}, {"", "/srv/a"}},
       {{"A", "/srv/A"}, {"a", "/srv/a"}}},
      {"file-system root named by its path", {{"", "/"}}, {{"/", "/"}}},
  };
  for (const auto& c : table) EXPECT_EQ(medialib::roots_canonical(c.in), c.out) << c.name;

  R many;
  for (int i = 0; i < 70; ++i) many.push_back({"", "/r/" + std::to_string(i)});
  EXPECT_EQ(medialib::roots_canonical(many).size(), medialib::kMaxRoots);

  // The name limit counts characters, not bytes: 100 characters of three UTF-8 bytes make 300
  // bytes and are cut to 80 characters, 240 bytes. A cut at 80 bytes would end inside the 27th
  // character.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "图";
  auto named = medialib::roots_canonical({{long_name, "/x"}});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].name.size(), 80u * 3);
}

}  // namespace
}  // namespace tavix::prefs
