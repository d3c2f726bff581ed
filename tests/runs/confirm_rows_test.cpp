// The confirmation's rows: texts wrapped to the narrow menu (wide characters
// count twice, a cut ends in "…"), what each kind runs, and the two answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runs/module/confirm_rows.h"
#include "store/confirmed_runs.h"

namespace tavix::runs {
namespace {

using Rows = std::vector<std::string>;

TEST(ConfirmRows, WrapCountsColumnsAndCutsWithAnEllipsis) {
  // Fills a row exactly, so a single further character has to open a second one.
  const std::string a24(kConfirmRowColumns, 'a');
  std::string wide;
  for (std::size_t i = 0; i < kConfirmRowColumns / 2; ++i) wide += "宽";
  struct Case {
    std::string text;
    std::size_t max;
    Rows want;
  } cases[] = {
      {a24, 3, {a24}},
      {a24 + "b", 3, {a24, "b"}},
      {wide, 3, {wide}},
      {wide + "字", 3, {wide, "字"}},
      {a24 + a24 + a24 + "x", 2, {a24, a24 + "…"}},
      {"a\nb\tc", 3, {"a b c"}},
      {"", 3, {}},
  };
  // With at most two rows, three full rows and an x are cut after the second, whose ellipsis comes
  // on top of its full width. Line breaks and tabs turn into spaces, and an empty text gives no
  // row at all.
  for (const auto& c : cases) EXPECT_EQ(wrap_rows(c.text, c.max), c.want) << c.text;
}

TEST(ConfirmRows, EachKindShowsWhatItRunsThenConfirmAndCancel) {
  Item it;
  it.id = "r1";
  it.name = "Box";
  it.kind = "remote";
  it.host = "me@box";
  it.command = "uptime";
  auto rows = confirm_rows(it);
  ASSERT_GE(rows.size(), 2u);
  std::string text;
  // Every row but the last two is plain text with no command. Adding 2 to the index avoids
  // subtracting from an unsigned size. The labels are joined because wrapping may split a text
  // anywhere.
  for (std::size_t i = 0; i + 2 < rows.size(); ++i) {
    EXPECT_EQ(rows[i].command, "") << rows[i].label;
    text += rows[i].label;
  }
  EXPECT_EQ(text, "「Box」的运行内容是同步来的主机：me@box命令：uptime");
  const MenuEntry& confirm = rows[rows.size() - 2];
  EXPECT_EQ(confirm.label, "确认运行");
  EXPECT_EQ(confirm.command, "start_item");
  // The answer carries a hash of the item's run fields beside its id, which ties the confirmation
  // to the fields these rows were built from.
  EXPECT_EQ(confirm.args.get(), nlohmann::json({{"id", "r1"}, {"confirm", store::run_fields_hash(it)}}));
  EXPECT_EQ(rows.back().label, "取消");
  EXPECT_EQ(rows.back().command, "close_window");
  EXPECT_EQ(rows.back().args.get(), nlohmann::json({{"label", "dockmenu"}}));

  it.kind = "indicator";
  it.script.clear();
  // A blank line follows each of the 20 lines. Eight are shown and 12 counted as left, so the
  // blank ones are neither shown nor counted.
  for (int i = 0; i < 20; ++i) it.script += "line" + std::to_string(i) + "\n\n";
  rows = confirm_rows(it);
  // After 脚本：, eight script rows, then the rest counted, then the answers.
  std::size_t at = 0;
  while (at < rows.size() && rows[at].label != "脚本：") ++at;
  // `at` is the index of the heading, so the heading and what precedes it make at + 1 rows. Then
  // come the script rows, the one that counts the rest, and the two answers.
  ASSERT_EQ(rows.size(), at + 1 + kConfirmScriptRows + 1 + 2);
  EXPECT_EQ(rows[at + 1].label, "line0");
  EXPECT_EQ(rows[at + kConfirmScriptRows].label, "line7");
  EXPECT_EQ(rows[at + 1 + kConfirmScriptRows].label, "……还有 12 行");
}

}  // namespace
}  // namespace tavix::runs
