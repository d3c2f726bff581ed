#include "pinyin/pinyin.h"
#include "support/source_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavix::pinyin {
namespace {

using L = std::vector<std::string>;

const PinyinMap& fixture() {
  static const PinyinMap m = [] {
    std::ifstream f(tavix::testing::fixtures_dir() + "/pinyin/small.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return PinyinMap::parse(ss.str());
  }();
  return m;
}

TEST(PinyinMap, SkipsLinesThatBreakTheForm) {
  const auto& m = fixture();
  EXPECT_EQ(m.readings(U'四'), nullptr);  // only under BAD, "no tab", "" and "x-y"
  ASSERT_NE(m.readings(U'敦'), nullptr);
  EXPECT_EQ(m.readings(U'敦')->size(), 7u);  // dun listed twice counts once
  ASSERT_NE(m.readings(U'三'), nullptr);
  EXPECT_EQ(m.readings(U'三')->size(), 4u);  // the CRLF line still counts
  EXPECT_EQ(m.readings(U'X'), nullptr);
}

TEST(SearchKeys, Examples) {
  struct Case {
    const char* name;
    L py, initials;
  };
  const Case cases[] = {
      {"微信", {"weishen", "weixin"}, {"ws", "wx"}},
      {"重庆", {"chongqing", "tongqing", "zhongqing"}, {"cq", "tq", "zq"}},
      {"VS Code", {"vscode"}, {"vc"}},
      {"7-Zip", {"7zip"}, {"7z"}},
      {"微信WeChat", {"weishenwechat", "weixinwechat"}, {"wsw", "wxw"}},
      {"行", {"hang", "heng", "xing"}, {"h", "x"}},
      {"音乐", {"yinle", "yinyue"}, {"yl", "yy"}},
      {"ABC 12", {"abc12"}, {"a1"}},
      {"A微B", {"aweib"}, {"awb"}},
      {"绿", {"lv"}, {"l"}},
      // Outside the table (traditional 華, full-width Ａ, other scripts): dropped, run ended.
      {"a華b", {"ab"}, {"ab"}},
      {"微Ａ信", {"weishen", "weixin"}, {"ws", "wx"}},
      {"Ωx", {"x"}, {"x"}},
      // Nothing to spell.
      {"", {}, {}},
      {"  ", {}, {}},
      {"-_-!", {}, {}},
      // Malformed UTF-8 is skipped byte by byte and ends a run.
      {"a\xff" "b", {"ab"}, {"ab"}},
      {"\xe5\xbe", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchKeys k = search_keys(c.name, fixture());
    EXPECT_EQ(k.py, c.py);
    EXPECT_EQ(k.initials, c.initials);
  }
}

TEST(SearchKeys, CombinationLimitAppliesToEachListOnItsOwn) {
  // 7 x 1 x 7 x 1 = 49 full forms: only the first readings; 3 x 1 x 7 x 1 = 21 initials: all.
  SearchKeys k = search_keys("敦煌湛江", fixture());
  EXPECT_EQ(k.py, L{"daohuangchenjiang"});
  ASSERT_EQ(k.initials.size(), 21u);
  EXPECT_EQ(k.initials.front(), "dhcj");
  EXPECT_EQ(k.initials.back(), "zhzj");

  // Three characters of four readings: 64 combinations, over the limit.
  k = search_keys("一二三", fixture());
  EXPECT_EQ(k.py, L{"kakaka"});
  EXPECT_EQ(k.initials, L{"kkk"});  // all four readings start with k: one initial each
  // Two of them: all 16, first part varying slowest.
  k = search_keys("一二", fixture());
  ASSERT_EQ(k.py.size(), 16u);
  EXPECT_EQ(k.py[0], "kaka");
  EXPECT_EQ(k.py[1], "kakb");
  EXPECT_EQ(k.py[4], "kbka");
  EXPECT_EQ(k.py[15], "kdkd");
}

TEST(SearchKeys, AMegabyteNameGivesItsOneKey) {
  // One alternative per character all along: the key grows in place. (Time
  // is checked by the benchmark; this shows the long name is handled whole.)
  std::string name(1u << 20, 'a');
  name += "微信";
  SearchKeys k = search_keys(name, fixture());
  ASSERT_EQ(k.py.size(), 2u);
  EXPECT_EQ(k.py[0].size(), (1u << 20) + 7);
  EXPECT_EQ(k.py[0].substr((1u << 20) - 1), "aweishen");
  EXPECT_EQ(k.initials, (std::vector<std::string>{"aws", "awx"}));
}

TEST(SearchKeys, RepeatsAreRemovedInOrder) {
  // 重重: 9 combinations, all different; 行行 initials h/x twice: hh, hx, xh, xx.
  EXPECT_EQ(search_keys("行行", fixture()).initials, (L{"hh", "hx", "xh", "xx"}));
}

TEST(SearchKeys, JsonAnswerHasOneObjectPerName) {
  EXPECT_EQ(search_keys_json({}, fixture()), "[]");
  EXPECT_EQ(search_keys_json({"微信", "", "VS Code"}, fixture()),
            R"([{"py":["weishen","weixin"],"initials":["ws","wx"]},)"
            R"({"py":[],"initials":[]},)"
            R"({"py":["vscode"],"initials":["vc"]}])");
}

TEST(RealTable, CoversGb2312WithCommonNames) {
  const auto& m = pinyin_map();
  EXPECT_EQ(m.size(), 6763u);
  EXPECT_EQ(&m, &pinyin_map());  // built once
  struct Case {
    const char* name;
    L py, initials;
  };
  const Case cases[] = {
      {"微信", {"weishen", "weixin"}, {"ws", "wx"}},
      {"重庆", {"chongqing", "tongqing", "zhongqing"}, {"cq", "tq", "zq"}},
      {"行", {"hang", "heng", "xing"}, {"h", "x"}},
      {"音乐", {"yinle", "yinyue"}, {"yl", "yy"}},
      {"钉钉", {"dingding"}, {"dd"}},
      {"网易云音乐", {"wangyiyunyinle", "wangyiyunyinyue"}, {"wyyyl", "wyyyy"}},
      {"记事本", {"jishiben", "jiziben"}, {"jsb", "jzb"}},
      {"浏览器", {"liulanqi"}, {"llq"}},
      {"绿色", {"luse", "lushai", "lvse", "lvshai"}, {"ls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchKeys k = search_keys(c.name, m);
    EXPECT_EQ(k.py, c.py);
    EXPECT_EQ(k.initials, c.initials);
  }
  SearchKeys k = search_keys("敦煌湛江", m);
  EXPECT_EQ(k.py, L{"daohuangchenjiang"});
  EXPECT_EQ(k.initials.size(), 21u);
}

}  // namespace
}  // namespace tavix::pinyin
