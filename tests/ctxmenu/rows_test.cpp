// The rows of each kind of target, as the page receives them, against
// golden files in Chinese and in English; and the window's size and place.
#include "ctxmenu/rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ctxmenu/geometry.h"
#include "i18n/i18n.h"
#include "support/source_paths.h"
#include "support/temp_dir.h"

namespace tavix::ctxmenu {
namespace {

using nlohmann::json;

// The select menu's normal form stands in through the same seam the
// program fills: the rows only pass its answer on.
std::string collapse(std::string_view s) {
  // A run of blanks is held back as one pending space and written only before the next other
  // character, so leading and trailing blanks vanish: "hello \n\tworld" gives "hello world".
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

CtxSite site(std::optional<std::string> url, bool on_top) { return CtxSite{"site-abc", std::move(url), on_top}; }

// Every case: its name, its group and target. The file manager's cases use
// a real folder, so that "one folder" and "one file" are told apart.
std::vector<std::pair<std::string, json>> all_cases(const std::filesystem::path& dir) {
  std::string folder = dir.string();
  std::string spaced = (dir / "My Docs").string();
  std::string file = (dir / "a.txt").string();
  std::vector<std::pair<std::string, json>> out;
  // Each case goes through payload_json and keeps only its rows. The path is replaced in the text
  // before parsing, so one search finds it wherever it stands in a row.
  auto add = [&](std::string name, Group g, CtxTarget t) {
    CtxPayload p{rows_for(g, t, collapse), std::nullopt};
    std::string text = payload_json(p);
    // Machine paths are written as "$DIR" so the golden file stays put.
    for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "$DIR");
    out.emplace_back(std::move(name), json::parse(text)["rows"]);
  };
  add("site with address", Group::Site, {"tavixdock", site("https://example.org/a", false), {}, {}, {}});
  add("site without address", Group::Site, {"tavixdock", site(std::nullopt, false), {}, {}, {}});
  add("site on top", Group::Site, {"tavixdock", site("https://example.org/a", true), {}, {}, {}});
  // For the file manager a missing selection and an empty one are different answers: nullopt means
  // it could not be read, an empty vector that nothing is selected.
  add("file manager, no folder", Group::Explorer, {"thunar", {}, std::nullopt, {}, {}});
  add("file manager, selection unreadable", Group::Explorer, {"thunar", {}, folder, std::nullopt, {}});
  add("file manager, none selected", Group::Explorer, {"thunar", {}, folder, std::vector<std::string>{}, {}});
  add("file manager, one folder with a space", Group::Explorer,
      {"thunar", {}, folder, std::vector<std::string>{spaced}, {}});
  add("file manager, one file", Group::Explorer, {"thunar", {}, folder, std::vector<std::string>{file}, {}});
  add("file manager, two selected", Group::Explorer,
      {"thunar", {}, folder, std::vector<std::string>{spaced, file}, {}});
  add("generic", Group::Generic, {"xterm", {}, {}, {}, {}});
  add("browser with selected text", Group::Browser, {"firefox-esr", {}, {}, {}, std::string("hello \n\tworld")});
  add("unknown program", Group::Generic, {"", {}, {}, {}, {}});
  return out;
}

void check_golden(const char* file, bool english) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "My Docs");
  std::ofstream(dir.path() / "a.txt") << "x";
  // The override is global state that the rows' wording depends on, so it is set before all_cases
  // and put back right after, ahead of the FAIL below, which returns from this function.
  LANG_OVERRIDE = english ? LangOverride::English : LangOverride::Chinese;
  json got = json::object();
  for (auto& [name, rows] : all_cases(dir.path())) got[name] = rows;
  LANG_OVERRIDE = LangOverride::Unset;
  std::filesystem::path path = std::filesystem::path(testing::fixtures_dir()) / "ctxmenu" / file;
  std::ifstream in(path);
  if (!in) {
    // A new golden file is written once, to be read and committed.
    std::ofstream(path) << got.dump(2) << "\n";
    // Fails on purpose, since nothing was compared in this run.
    FAIL() << "wrote " << path << "; check it and run again";
  }
  json want = json::parse(in);
  // got[name] on a missing name inserts null, so a case found only in the golden file fails here
  // as null against its rows.
  for (auto& [name, rows] : want.items()) EXPECT_EQ(got[name], rows) << name;
  // After the loop got holds every name of want, so the sizes differ just when got has a case the
  // golden file lacks.
  EXPECT_EQ(got.size(), want.size());
}

TEST(CtxRows, GoldenChinese) { check_golden("rows_zh.json", false); }
TEST(CtxRows, GoldenEnglish) { check_golden("rows_en.json", true); }

TEST(CtxRows, CopyTextJoinsByCrlfAndQuotesSpaces) {
  EXPECT_EQ(copy_paths_text({"/a b/c", "/d"}), "\"/a b/c\"\r\n/d");
}

TEST(CtxRows, EveryMenuEndsWithTheExclusionRow) {
  for (Group g : {Group::Generic, Group::Site, Group::Explorer, Group::Browser}) {
    // The targets carry no site, folder or selection, so the last row must not depend on them. The
    // ASSERT comes first because back() on an empty vector is undefined.
    auto rows = rows_for(g, CtxTarget{"x", {}, {}, {}, {}}, collapse);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().command, "ctx_exclude_app");
  }
}

TEST(CtxGeometry, HeightsAndPlaces) {
  // The numbers fit 8 px plus 36 per row, and 38 more when the flag is true: 3 rows give 8 + 108 =
  // 116, 8 rows with the flag 8 + 288 + 38 = 334.
  EXPECT_EQ(rows_h(1, false), 44);
  EXPECT_EQ(rows_h(3, false), 116);
  EXPECT_EQ(rows_h(7, false), 260);
  EXPECT_EQ(rows_h(8, true), 334);
  EXPECT_EQ(rows_h(5, true), 226);
  const Rect mon{0, 0, 1920, 1080};
  struct Row {
    const char* what;
    std::int32_t x, y;
    int h;
    std::uint32_t dpi;
    std::optional<Rect> mon;
    Placed want;
  };
  // The menu starts 8 px right of and 6 px below the pointer. At x 1910, 1910 + 8 + 260 passes
  // 1920, so it flips to 1642; at y 1070 it is moved up to 1080 - 116 = 964 instead of flipping.
  // The size is scaled by dpi / 96, so 260 by 44 becomes 390 by 66 at 144, while the 8 and 6 stay
  // unscaled.
  const Row rows[] = {
      {"beside the pointer", 100, 100, 44, 96, mon, {108, 106, 260, 44}},
      {"10 px from the right edge: left of the pointer", 1910, 300, 44, 96, mon, {1910 - 260 - 8, 306, 260, 44}},
      {"near the bottom: ends at the bottom edge", 500, 1070, 116, 96, mon, {508, 1080 - 116, 260, 116}},
      {"larger than the monitor: pinned left and top", 50, 50, 2000, 96, Rect{0, 0, 200, 300}, {0, 0, 260, 2000}},
      {"144 DPI", 100, 100, 44, 144, mon, {108, 106, 390, 66}},
      {"no monitor", 5000, 5000, 44, 96, std::nullopt, {5008, 5006, 260, 44}},
      {"a second monitor's left edge", 1930, 10, 44, 96, Rect{1920, 0, 3840, 1080}, {1938, 16, 260, 44}},
  };
  for (const auto& r : rows) {
    Placed p = ctx_menu_geometry(r.x, r.y, r.h, r.dpi, r.mon);
    EXPECT_EQ(p.left, r.want.left) << r.what;
    EXPECT_EQ(p.top, r.want.top) << r.what;
    EXPECT_EQ(p.width, r.want.width) << r.what;
    EXPECT_EQ(p.height, r.want.height) << r.what;
  }
}

TEST(CtxTarget, FolderOfLocation) {
  EXPECT_EQ(folder_of_location("/home/u/Docs/"), "/home/u/Docs");
  EXPECT_EQ(folder_of_location("file:///home/u/My%20Docs"), "/home/u/My Docs");
  EXPECT_EQ(folder_of_location("file://localhost/tmp"), "/tmp");
  EXPECT_EQ(folder_of_location("/"), "/");
  EXPECT_FALSE(folder_of_location("Docs"));
  // An empty host and localhost, as above, mean this machine; a location on another host gives no
  // folder.
  EXPECT_FALSE(folder_of_location("file://server/share"));
  EXPECT_FALSE(folder_of_location("trash:///"));
  EXPECT_FALSE(folder_of_location("file:///a%2"));
  EXPECT_EQ(folder_of_location("File:///tmp/"), "/tmp");
  // %00 would decode to a NUL byte, which ends a path in the system's file calls.
  EXPECT_FALSE(folder_of_location("file:///a%00b"));
  EXPECT_FALSE(folder_of_location("file:relative/x"));
}

TEST(CtxTarget, GroupsAndMask) {
  EXPECT_EQ(ctx_target_group("thunar"), Group::Explorer);
  EXPECT_EQ(ctx_target_group("firefox-esr"), Group::Browser);
  EXPECT_EQ(ctx_target_group("explorer.exe"), Group::Explorer);
  EXPECT_EQ(ctx_target_group("Thunar"), Group::Generic);
  EXPECT_EQ(ctx_target_group(""), Group::Generic);
  // A group the mask leaves out falls back to Generic, but Site passes even a mask that does not
  // name it.
  EXPECT_EQ(masked_group(Group::Browser, parse_ctx_groups("explorer")), Group::Generic);
  EXPECT_EQ(masked_group(Group::Explorer, parse_ctx_groups("explorer")), Group::Explorer);
  EXPECT_EQ(masked_group(Group::Site, parse_ctx_groups("foo")), Group::Site);
}

TEST(CtxTarget, Describe) {
  CtxTarget t{"x", site(std::nullopt, true), {}, {}, {}};
  EXPECT_EQ(describe_ctx_target(Group::Site, true, t, std::string("small")), "（站点窗口 site-abc，拿不到网址，置顶，尺寸条 small）");
  CtxTarget f{"thunar", {}, std::string("/a"), std::nullopt, {}};
  EXPECT_EQ(describe_ctx_target(Group::Explorer, false, f, std::nullopt), "（文件夹 /a，没读到选中项）");
  // Without a folder the selection is not mentioned, though it is missing here too.
  EXPECT_EQ(describe_ctx_target(Group::Explorer, false, CtxTarget{}, std::nullopt), "（拿不到文件夹路径）");
  EXPECT_EQ(describe_ctx_target(Group::Generic, false, CtxTarget{}, std::nullopt), "");
}

}  // namespace
}  // namespace tavix::ctxmenu
