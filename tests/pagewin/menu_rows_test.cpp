/*
 * Checks how an item's kind, URL, hidden flag, running flag and place of origin become an ordered
 * list of menu entries, each with a label, a command, JSON arguments and a danger mark. A table
 * compares the rows flattened to strings. The flattened form leaves the arguments out, so separate
 * tests look at those, at the English labels and at the exact JSON text.
 */
#include "core/ui_state.h"
#include "pagewin/menu_rows.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "records/codec.h"
#include "records/menu.h"

namespace tavix::pagewin {
namespace {

using nlohmann::json;

// One row as "label>command", with "!" in front of a danger row.
std::vector<std::string> shape(const std::vector<MenuEntry>& rows) {
  std::vector<std::string> out;
  // A stop row reads "!停止>stop_item"; comparing whole vectors of these also pins the order and the
  // number of rows.
  for (const MenuEntry& r : rows) out.push_back((r.danger ? "!" : "") + r.label + ">" + r.command);
  return out;
}

struct RowCase {
  const char* kind;
  const char* url;
  bool hidden;
  bool running;
  bool from_dock;
  std::vector<std::string> rows;
};

TEST(ItemMenuRows, ByKindHiddenRunningOriginAndUrl) {
  const std::string hide_dock = "隐藏图标（Ctrl+Alt+点击）>set_item_hidden";
  const std::string hide = "隐藏图标>set_item_hidden";
  const std::string show = "显示图标>set_item_hidden";
  // An empty URL drops a website's copy and browser rows. A stopped local item offers start, while
  // a running remote or extension item offers restart and stop in its place; an indicator has none
  // of these and no open row. A hidden item opens through open_hidden_item and ends with the show
  // row, which has no shortcut in its label even when the menu comes from the dock.
  const std::vector<RowCase> cases = {
      {"website", "https://a.example/", false, false, true,
       {"打开>open_item", "复制URL>ctx_copy_text", "使用Chrome打开>open_in_browser", "使用Edge打开>open_in_browser",
        "编辑>open_editor", hide_dock}},
      {"website", "", false, false, true, {"打开>open_item", "编辑>open_editor", hide_dock}},
      {"website", "https://a.example/", true, false, false,
       {"打开>open_hidden_item", "复制URL>ctx_copy_text", "使用Chrome打开>open_in_browser",
        "使用Edge打开>open_in_browser", "编辑>open_editor", show}},
      // A kind the program does not know is a website; running does not matter.
      {"Website", "https://a.example/", false, true, false,
       {"打开>open_item", "复制URL>ctx_copy_text", "使用Chrome打开>open_in_browser", "使用Edge打开>open_in_browser",
        "编辑>open_editor", hide}},
      {"local", "https://ignored/", false, false, true,
       {"打开>open_item", "启动>start_item", "查看日志>open_editor", "编辑>open_editor", hide_dock}},
      {"remote", "", false, true, false,
       {"打开>open_item", "重启>restart_item", "!停止>stop_item", "查看日志>open_editor", "编辑>open_editor", hide}},
      {"extension", "", true, true, true,
       {"打开>open_hidden_item", "重启>restart_item", "!停止>stop_item", "查看日志>open_editor", "编辑>open_editor",
        show}},
      {"indicator", "https://x/", false, true, true, {"查看日志>open_editor", "编辑>open_editor", hide_dock}},
      {"indicator", "", true, false, false, {"查看日志>open_editor", "编辑>open_editor", show}},
  };
  for (const RowCase& c : cases) {
    Item it;
    it.id = "7";
    it.name = "n";
    it.kind = c.kind;
    it.url = c.url;
    it.hidden = c.hidden;
    auto rows = item_menu_rows(it, 40.5, 1.25, c.running, c.from_dock);
    EXPECT_EQ(shape(rows), c.rows) << c.kind << " url=" << c.url << " hidden=" << c.hidden << " running=" << c.running
                                   << " dock=" << c.from_dock;
  }
}

// In English every row the menu can show has an English label.
TEST(ItemMenuRows, EveryLabelHasItsEnglish) {
  UiState ui;  // this thread speaks for an English program
  ui.english = true;
  UiScope scope(&ui);
  for (const char* kind : {"website", "local", "remote", "extension", "indicator"})
    for (int flags = 0; flags < 8; ++flags) {
      Item it;
      it.id = "7";
      it.name = "n";
      it.kind = kind;
      // With an empty URL the copy and browser rows would be missing and their labels would go
      // unchecked.
      it.url = "https://a.example/";
      // The three low bits of flags run through all eight combinations: 5 is hidden, not running
      // and from the dock.
      it.hidden = flags & 1;
      for (const MenuEntry& r : item_menu_rows(it, 1, 1, (flags & 2) != 0, (flags & 4) != 0))
        EXPECT_TRUE(std::all_of(r.label.begin(), r.label.end(), [](char ch) { return (ch & 0x80) == 0; }))
            << kind << " flags=" << flags << ": " << r.label;
    }
}

TEST(ItemMenuRows, ArgumentsCarryTheUrlTheAnchorAndTheHiddenState) {
  Item it;
  it.id = "42";
  it.name = "n";
  it.url = "example.com/x";  // as stored, not normalised
  it.hidden = true;
  auto rows = item_menu_rows(it, std::nullopt, 2.0, false, false);
  // Ends the test before the indexing below could run past the end. The kind is left at its
  // default, which gives the six website rows.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].args.get(), json({{"id", "42"}}));
  EXPECT_EQ(rows[1].args.get(), json({{"text", "example.com/x"}}));
  EXPECT_EQ(rows[2].args.get(), json({{"browser", "chrome"}, {"url", "example.com/x"}}));
  EXPECT_EQ(rows[3].args.get(), json({{"browser", "edge"}, {"url", "example.com/x"}}));
  // An unknown anchor is sent as null, so the key is there either way.
  EXPECT_EQ(rows[4].args.get(), json({{"id", "42"}, {"y", nullptr}, {"dpr", 2.0}}));
  // The argument is the state to set, not the present one: a hidden item sends false.
  EXPECT_EQ(rows[5].args.get(), json({{"id", "42"}, {"hidden", false}}));

  it.kind = "local";
  it.hidden = false;
  auto local = item_menu_rows(it, 12.0, std::nullopt, false, true);
  // The log row of a stopped local item is the third. It shares open_editor with the edit row and
  // is told apart by "view".
  EXPECT_EQ(local[2].args.get(), json({{"id", "42"}, {"y", 12.0}, {"dpr", nullptr}, {"view", "log"}}));
  EXPECT_EQ(local.back().args.get(), json({{"id", "42"}, {"hidden", true}}));
}

TEST(MenuEntryJson, AllFourKeysInOrder) {
  auto rows = app_menu_rows("/usr/share/applications/x y.desktop");
  // The text is compared because equality of json objects ignores the order of keys. The danger
  // key is written even when it is false.
  EXPECT_EQ(write_compact(rows),
            R"([{"label":"打开","command":"launch_app","args":{"path":"/usr/share/applications/x y.desktop"},"danger":false},)"
            R"({"label":"打开文件所在位置","command":"reveal_path","args":{"path":"/usr/share/applications/x y.desktop"},"danger":false}])");
  EXPECT_EQ(write_compact(std::vector<MenuEntry>{}), "[]");
}

}  // namespace
}  // namespace tavix::pagewin
