// Classification of the selected text and the cards in their final order.
#include <gtest/gtest.h>

#include <fstream>

#include "selectmenu/cards.h"
#include "support/temp_dir.h"

namespace tavix::selectmenu {
namespace {

// Feeds selected text to build_select_cards and checks which cards come back, in what order and
// with what values. Most checks reduce the cards to their labels and compare them with the
// expected special cards followed by the fixed search cards. Text that fits no special form is
// expected to give the search cards alone, which is how the near misses are tested. Inputs start
// from an engine named Google with no plugins, and a test adds plugins or passes empty inputs
// where it needs them.
std::vector<std::string> labels(const std::vector<SelectCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.label);
  return out;
}

CardInputs google() {
  CardInputs in;
  in.engine = "Google";
  return in;
}

// In display order; tests compare whole lists, so a changed order fails too.
const std::vector<std::string> kSearch = {"用浏览器搜", "使用 Chrome 搜索", "使用 Edge 搜索"};

// Takes its list by value, so the caller's own stays as it was.
std::vector<std::string> plus_search(std::vector<std::string> first) {
  first.insert(first.end(), kSearch.begin(), kSearch.end());
  return first;
}

TEST(SelectCards, Plates) {
  auto cards = build_select_cards("京a12345", google());
  EXPECT_EQ(labels(cards), plus_search({"复制车牌号", "用 Google 搜索「京A12345」"}));
  // The lower-case letter is raised in the copied value, and the search card uses the same raised
  // form.
  EXPECT_EQ(cards[0].value, "京A12345");
  EXPECT_EQ(cards[0].source, "车牌号");
  EXPECT_EQ(cards[1].kind, "search_builtin");
  EXPECT_EQ(cards[1].value, "京A12345");
  // One character short of a plate; the next two lines show that a 港 ending and a sixth character
  // after the letter are both accepted.
  EXPECT_EQ(labels(build_select_cards("京A1234", google())), kSearch);
  EXPECT_EQ(labels(build_select_cards("粤B12345港", google())).front(), "复制车牌号");
  EXPECT_EQ(labels(build_select_cards("京A123456", google())).front(), "复制车牌号");
  // No engine: only the copy card, the search cards stay.
  EXPECT_EQ(labels(build_select_cards("京a12345", {})), plus_search({"复制车牌号"}));
}

TEST(SelectCards, Colours) {
  for (const char* c : {"#FFF", "#a1b2c3", "#a1b2c3d4"}) {
    auto cards = build_select_cards(c, google());
    EXPECT_EQ(labels(cards), plus_search({"复制颜色值"})) << c;
    // The accent keeps the text as typed, with no change of case.
    EXPECT_EQ(cards[0].accent, c);
  }
  // Three, six and eight hex digits count as a colour, four do not.
  EXPECT_EQ(labels(build_select_cards("#ffff", google())), kSearch);
}

TEST(SelectCards, AddressesAndMail) {
  auto host = build_select_cards("example.com", google());
  EXPECT_EQ(labels(host), plus_search({"用默认浏览器打开", "复制网址"}));
  // The open card gets a scheme added, while the copy card keeps the text as selected.
  EXPECT_EQ(host[0].value, "https://example.com");
  EXPECT_EQ(host[1].value, "example.com");
  EXPECT_EQ(labels(build_select_cards("ftp://files.example.com", google())), kSearch);
  EXPECT_EQ(labels(build_select_cards("localhost", google())), kSearch);
  auto mail = build_select_cards("someone@example.com", google());
  EXPECT_EQ(labels(mail), plus_search({"复制邮箱", "写邮件"}));
  EXPECT_EQ(mail[1].value, "mailto:someone@example.com");
  EXPECT_EQ(mail[1].kind, "mailto");
}

TEST(SelectCards, Paths) {
  tavix::testing::TempDir tmp;
  auto file = tmp.path() / "note.txt";
  // The unnamed stream closes at the end of this statement, so the file is there before the cards
  // are built.
  std::ofstream(file) << "x";
  auto here = build_select_cards(file.string(), google());
  EXPECT_EQ(labels(here), plus_search({"在资源管理器中显示", "用默认程序打开", "复制路径"}));
  EXPECT_EQ(here[0].kind, "reveal_path");
  EXPECT_EQ(labels(build_select_cards((tmp.path() / "missing.txt").string(), google())), kSearch);
  EXPECT_EQ(labels(build_select_cards("C:\\x", google())), kSearch);  // tested as written, not there
  EXPECT_EQ(labels(build_select_cards("/", google())), kSearch);       // "/" alone is no path
}

TEST(SelectCards, PluginsJoinByWeight) {
  tavix::testing::TempDir tmp;
  CardInputs in = google();
  // At 40 both plugins come before the path cards, and equal weights keep their given order. Two
  // plugin and three path cards leave room for one search card, as the expected list ends at six.
  in.plugins = {{40, {"p", "one", "copy", "1", ""}}, {40, {"p", "two", "open_url", "https://x.cn", ""}}};
  auto cards = build_select_cards(tmp.path().string(), in);
  EXPECT_EQ(labels(cards), (std::vector<std::string>{"one", "two", "在资源管理器中显示", "用默认程序打开", "复制路径",
                                                     "用浏览器搜"}));
  // Priority 5 comes after the search cards; a duplicate is dropped.
  in.plugins = {{5, {"p", "late", "copy", "1", ""}}, {5, {"网页搜索", "用浏览器搜", "search_builtin", "hello", ""}}};
  auto late = kSearch;
  late.push_back("late");
  EXPECT_EQ(labels(build_select_cards("hello", in)), late);
  // No engines list at all still gives the search cards.
  EXPECT_EQ(labels(build_select_cards("hello", {})), kSearch);
}

}  // namespace
}  // namespace tavix::selectmenu
