#include <gtest/gtest.h>

#include <thread>

#include "core/ui_state.h"
#include "i18n/dictionary.h"
#include "i18n/i18n.h"

namespace tavix {
namespace {

// This thread works for a program of its own, as the main thread does.
class Lang : public ::testing::Test {
 protected:
  void SetUp() override { LANG_OVERRIDE = LangOverride::Unset; }
  void TearDown() override { LANG_OVERRIDE = LangOverride::Unset; }
  UiState ui_;
  UiScope scope_{&ui_};
};

TEST_F(Lang, TrLooksUpTheExactText) {
  ui_.english = true;
  EXPECT_EQ(tr("设置"), "Settings");
  EXPECT_EQ(tr(" 设置"), " 设置");  // no trimming
  EXPECT_EQ(tr("设置 "), "设置 ");
  EXPECT_EQ(tr("没有这一条"), "没有这一条");
  EXPECT_EQ(tr(""), "");
  ui_.english = false;
  EXPECT_EQ(tr("设置"), "设置");
  EXPECT_EQ(tr(" 设置"), " 设置");
}

TEST_F(Lang, TrFmtFillsTheTranslatedTemplate) {
  ui_.english = true;
  EXPECT_EQ(tr_fmt("版本 {v}（{kind}）", {{"v", "1.0"}, {"kind", "x"}}), "Version 1.0 (x)");
  ui_.english = false;
  EXPECT_EQ(tr_fmt("版本 {v}（{kind}）", {{"v", "1.0"}, {"kind", "x"}}), "版本 1.0（x）");
}

TEST_F(Lang, TrFmtPlaceholderRules) {
  ui_.english = true;
  struct Case {
    const char* tmpl;
    std::initializer_list<std::pair<std::string_view, std::string_view>> args;
    const char* want;
  };
  const Case cases[] = {
      // A placeholder without a pair stays, braces included.
      {"版本 {v}（{kind}）", {{"v", "2"}}, "Version 2 ({kind})"},
      // A template the dictionary lacks is filled in Chinese.
      {"未收录 {a} 与 {a}", {{"a", "x"}}, "未收录 x 与 x"},
      // A pair whose placeholder does not occur changes nothing.
      {"设置", {{"x", "y"}}, "Settings"},
      // One pass: a value holding a later pair's placeholder is not rewritten.
      {"找不到配置目录：{e}", {{"e", "{path}"}, {"path", "/x"}}, "Configuration folder not found: {path}"},
      {"{a}{b}", {{"a", "{b}"}, {"b", "2"}}, "{b}2"},
      {"{a}", {{"a", "{a}"}}, "{a}"},
      // Unbalanced and nested braces.
      {"{{a}}", {{"a", "1"}}, "{1}"},
      {"{a", {{"a", "1"}}, "{a"},
      {"a}", {{"a", "1"}}, "a}"},
      {"{}", {{"", "empty"}}, "empty"},
      // The first pair of a repeated key wins.
      {"{a}", {{"a", "1"}, {"a", "2"}}, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(tr_fmt(c.tmpl, c.args), c.want);
  }
}

TEST_F(Lang, OverrideIsPerThread) {
  ui_.english = false;
  std::string in_en, in_zh, in_program, in_none;
  std::thread a([&] {
    LANG_OVERRIDE = LangOverride::English;
    in_en = tr("设置");
  });
  std::thread b([&] {
    UiScope scope(&ui_);
    LANG_OVERRIDE = LangOverride::Chinese;
    ui_.english = true;  // the program's language does not beat a thread's own choice
    in_zh = tr("设置");
  });
  a.join();
  b.join();
  std::thread c([&] {
    UiScope scope(&ui_);  // a thread working for the program follows its language
    in_program = tr("设置");
  });
  std::thread d([&] { in_none = tr("设置"); });  // a thread working for no program speaks Chinese
  c.join();
  d.join();
  EXPECT_EQ(in_en, "Settings");
  EXPECT_EQ(in_zh, "设置");
  EXPECT_EQ(in_program, "Settings");
  EXPECT_EQ(in_none, "设置");
  EXPECT_EQ(LANG_OVERRIDE, LangOverride::Unset);  // this thread untouched
  ui_.english = false;
  EXPECT_EQ(tr("设置"), "设置");
}

TEST_F(Lang, TwoProgramsInOneProcessKeepTheirOwnLanguage) {
  UiState english_program;
  english_program.english = true;
  std::string other;
  std::thread t([&] {
    UiScope scope(&english_program);
    other = tr("设置");
  });
  t.join();
  EXPECT_EQ(other, "Settings");
  EXPECT_EQ(tr("设置"), "设置");  // this thread's program stayed Chinese
  {
    UiScope inner(&english_program);
    EXPECT_EQ(tr("设置"), "Settings");
  }
  EXPECT_EQ(tr("设置"), "设置");  // the scope put the thread's program back
}

TEST_F(Lang, ConcurrentFirstUseBuildsOneDictionary) {
  std::vector<std::thread> ts;
  std::vector<const i18n::Dictionary*> seen(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      LANG_OVERRIDE = LangOverride::English;
      (void)tr("外观");
      seen[i] = &i18n::dictionary();
    });
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_FALSE(seen[0]->empty());
}

TEST(Dictionary, AnythingButAnObjectOfTextsIsEmpty) {
  const char* bad[] = {
      "",
      "not json",
      "[\"设置\", \"Settings\"]",
      "{\"设置\": 1}",
      "{\"设置\": null}",
      "{\"设置\": \"Settings\", \"设置\": \"Again\"}",  // repeated key
      "{\"设置\": \"Settings\"",                         // cut short
      "{\"设置\": \"Settings\"} trailing",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(i18n::parse_dictionary(b).empty());
  }
  auto ok = i18n::parse_dictionary("{\n  \"设置\": \"Settings\",\n  \"a {x}\": \"b {x}\"\n}");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok.at("设置"), "Settings");
  // Same key text in nested objects is not a repeat, but nested values are not texts either.
  EXPECT_TRUE(i18n::parse_dictionary("{\"a\": {\"k\": \"1\"}, \"b\": {\"k\": \"2\"}}").empty());
}

}  // namespace
}  // namespace tavix
