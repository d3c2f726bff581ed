/*
 * Tests reading and writing of AppPrefs and of the SearchEngine and MediaRoot records it holds.
 * Absent keys take the values of default_prefs(), except that the engine list becomes empty; a
 * SearchEngine needs both its fields, and a MediaRoot needs none. Input comes as text or as a
 * parsed json value, and the two routes differ on repeated keys and on the wording of length
 * errors. Two fields, searchEngine and searchEngineUrl, are read but not written, so 61 positions
 * can be read and 59 keys are written.
 */
#include "records/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::FailsWith;

TEST(PrefsDefaults, GoldenFileAndCompactForm) {
  EXPECT_EQ(write_pretty(default_prefs()), testing::fixture("prefs.default.json"));
  std::string compact = write_compact(default_prefs());
  auto v = json::parse(compact);
  EXPECT_EQ(v.size(), 59u);
  // rfind with start position 0 can match only at the very start, so this is a prefix test:
  // iconSize must be the first key written.
  EXPECT_EQ(compact.rfind(R"({"iconSize":34,"theme":"system",)", 0), 0u);
  EXPECT_NE(compact.find(R"("mediaWebEnabled":false,"mediaWebPort":38910})"), std::string::npos);
  EXPECT_EQ(v["searchEngines"].size(), 3u);
  EXPECT_EQ(v["searchEngines"][1]["name"], "百度");
  EXPECT_EQ(v["mediaRoots"], json::array());
  EXPECT_FALSE(v.contains("searchEngine"));
}

TEST(PrefsRead, EmptyObjectOrArrayGiveDefaultsWithAnEmptyEngineList) {
  // An absent list reads as empty (so the earlier single-engine form can be
  // folded in by the sanitiser), unlike every other absent key.
  AppPrefs want = default_prefs();
  want.searchEngines.clear();
  for (const char* text : {"{}", "[]", " { } "}) {
    auto p = read_json_text<AppPrefs>(text);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(*p, want);
  }
  auto only = read_json_text<AppPrefs>(R"({"searchEngines":[]})");
  ASSERT_TRUE(only.ok());
  EXPECT_NE(write_compact(*only).find(R"("searchEngines":[])"), std::string::npos);
}

TEST(PrefsRead, PositionalForms) {
  auto p = read_json_text<AppPrefs>(R"([40,"dark"])");
  ASSERT_TRUE(p.ok()) << p.error();
  AppPrefs want = default_prefs();
  want.iconSize = 40;
  want.theme = "dark";
  want.searchEngines.clear();  // absent: an empty list
  EXPECT_EQ(*p, want);

  // 23 elements fill 0..22; the list, the read-only fields and 26.. default.
  // The compact form in declaration order, as a list of values.
  auto defaults = nlohmann::ordered_json::parse(write_compact(default_prefs()));
  // ordered_json keeps the order in which the keys were written, while plain json would sort them
  // and put the values at the wrong positions.
  nlohmann::ordered_json a23 = nlohmann::ordered_json::array();
  for (auto it = defaults.begin(); a23.size() < 23; ++it) a23.push_back(*it);
  a23[0] = 50;
  // Printing and parsing again turns the ordered value into the plain json that read_json_value is
  // given here.
  auto p23 = read_json_value<AppPrefs>(json::parse(a23.dump()));
  ASSERT_TRUE(p23.ok()) << p23.error();
  EXPECT_EQ(p23->iconSize, 50u);
  EXPECT_TRUE(p23->searchEngines.empty());
  EXPECT_FALSE(p23->searchEngine.has_value());

  // 61 elements with the read-only pair at 24 and 25; 62 is too many.
  nlohmann::ordered_json a61 = nlohmann::ordered_json::array();
  // The written form has 59 values. The engine list lands at index 23, so once the array holds 24
  // elements the read-only values go in at 24 and 25, and the rest move up by two: 59 + 2 = 61.
  // The size has passed 24 after that, so the pair is added once.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    if (a61.size() == 24) {
      a61.push_back("bing");
      a61.push_back("https://old.example/?q={q}");
    }
    a61.push_back(*it);
  }
  ASSERT_EQ(a61.size(), 61u);
  auto p61 = read_json_text<AppPrefs>(a61.dump());
  ASSERT_TRUE(p61.ok()) << p61.error();
  EXPECT_EQ(p61->searchEngine, "bing");
  EXPECT_EQ(p61->searchEngineUrl, "https://old.example/?q={q}");
  EXPECT_EQ(p61->hotkey, "Alt+Space");
  // mediaWebPort is the last field, at index 60, so its value shows that nothing slipped out of
  // place.
  EXPECT_EQ(p61->mediaWebPort, 38910);
  a61.push_back(0);
  EXPECT_TRUE(FailsWith(read_json_text<AppPrefs>(a61.dump()), {"parse error"}));
  EXPECT_TRUE(FailsWith(read_json_value<AppPrefs>(json::parse(a61.dump())), {"invalid length 62"}));
}

TEST(PrefsRead, ReadOnlyFieldsAcceptNullAndAreNeverWritten) {
  auto p = read_json_text<AppPrefs>(R"({"searchEngine":null,"searchEngineUrl":"https://x/?q={q}"})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->searchEngine.has_value());
  EXPECT_EQ(p->searchEngineUrl, "https://x/?q={q}");
  for (const std::string& out : {write_compact(*p), write_pretty(*p), write_value(*p).dump()})
    EXPECT_EQ(out.find("searchEngineUrl"), std::string::npos);
  // An ordinary text field refuses the null that the optional pair accepts.
  EXPECT_TRUE(FailsWith(read_json_text<AppPrefs>(R"({"theme":null})"), {"invalid type: null"}));
}

TEST(PrefsRead, RepeatedKeysFailInTheFileOnly) {
  // In the second text the first value is null. It still counts as seen, so a repeat cannot be
  // detected by whether the field already holds a value.
  for (const char* text : {R"({"iconSize":30,"iconSize":31})",
                           R"({"searchEngine":null,"searchEngine":"google"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(FailsWith(read_json_text<AppPrefs>(text), {"duplicate field"}));
  }
  // As a page argument the last value wins: tests/app/record_args_test.cpp.
}

TEST(PrefsRead, NumericRangesAndKeyCase) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"iconSize":-1})", false},          {R"({"iconSize":4294967296})", false},
      {R"({"iconSize":34.5})", false},        {R"({"iconSize":4294967295})", true},
      {R"({"phonePort":65536})", false},      {R"({"mediaWebPort":65536})", false},
      {R"({"phonePort":65535})", true},       {R"({"mediaWebPort":65535})", true},
      {R"({"IconSize":"x"})", true},          {R"({"dockBlur":"true"})", false},
      {R"({"searchEngines":[{"name":"a"}]})", false},
      {R"({"mediaRoots":[{"path":5}]})", false},
  };
  // The limits are 4294967295 for iconSize and 65535 for both ports; each limit passes and one
  // more fails. "IconSize" with a text passes because the differently cased key is unknown and its
  // value is not checked. The last two fail inside a list: an engine without a url, and a path
  // that is a number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_json_text<AppPrefs>(c.text).ok(), c.ok);
  }
  auto cased = read_json_text<AppPrefs>(R"({"IconSize":99})");
  ASSERT_TRUE(cased.ok());
  EXPECT_EQ(cased->iconSize, 34u);
}

TEST(PrefsRead, TopLevelKindsAndArgumentErrors) {
  for (const char* text : {"\"x\"", "3", "true", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(FailsWith(read_json_text<AppPrefs>(text), {"expected struct AppPrefs"}));
  }
  EXPECT_TRUE(FailsWith(read_json_value<AppPrefs>(json(nullptr)), {"invalid type: null, expected struct AppPrefs"}));
  // A record that leaves keys out takes the defaults (the engine list an
  // empty one); the argument forms: tests/app/record_args_test.cpp.
  auto only = read_json_value<AppPrefs>(json{{"iconSize", 48}});
  ASSERT_TRUE(only.ok());
  AppPrefs want = default_prefs();
  want.iconSize = 48;
  want.searchEngines.clear();
  EXPECT_EQ(*only, want);
}

TEST(PrefsWrite, ValueFormListsKeysInByteOrder) {
  std::string v = json::parse(write_value(default_prefs()).dump()).dump();
  EXPECT_EQ(v.rfind("{\"agentEnabled\":true,\"askSavePath\":true,\"autostart\":false", 0), 0u) << v;
  EXPECT_NE(v.find("\"vaultLockMinutes\":10}"), std::string::npos);
  EXPECT_EQ(json::parse(v).size(), 59u);
  EXPECT_EQ(tavix::testing::compact_text(write_value(default_prefs())), v);
}

TEST(PrefsWrite, UnknownKeysAreDroppedAtTheNextWrite) {
  // foo appears twice, which is no duplicate error because the key is unknown.
  auto p = read_json_text<AppPrefs>(R"({"foo":1,"foo":{"x":[]},"iconSize":40})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(write_pretty(*p).find("foo"), std::string::npos);
}

TEST(SearchEngineRead, RequiredFieldsOnEveryRoute) {
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> pieces;
  } fails[] = {
      {R"({"name":"a"})", {"missing field `url`"}},
      {"{}", {"missing field `name`"}},
      {R"({"name":"x","url":null})", {"invalid type: null"}},
      {R"({"name":"x","url":"y","name":"z"})", {"duplicate field `name`"}},
      {R"(["x"])", {"invalid length 1, expected struct SearchEngine with 2 elements"}},
      {"[]", {"invalid length 0, expected struct SearchEngine with 2 elements"}},
      {R"(["x","y","z"])", {"parse error"}},
      {R"("google")", {"expected struct SearchEngine"}},
  };
  // The length in the message is the index of the first element that is lacking: ["x"] stops at 1
  // for the url, and [] at 0 for the name.
  for (const auto& c : fails) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(FailsWith(read_json_text<SearchEngine>(c.text), c.pieces));
  }
  // json::parse keeps the last of two equal keys, so the repeat is gone before the reader sees the
  // object, and "z" wins. Only the text route can notice it.
  auto z = read_json_value<SearchEngine>(json::parse(R"({"name":"x","url":"y","name":"z"})"));
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->name, "z");
  EXPECT_TRUE(FailsWith(read_json_value<SearchEngine>(json::parse(R"(["x","y","z"])")),
                        {"invalid length 3"}));
  auto pos = read_json_text<SearchEngine>(R"(["x","y"])");
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(write_compact(*pos), R"({"name":"x","url":"y"})");
  EXPECT_TRUE(FailsWith(read_json_value<std::vector<SearchEngine>>(
                            json::parse(R"([{"name":"a","url":"b"},{"name":"c"}])")),
                        {"missing field `url`"}));
}

TEST(MediaRootRead, EverythingDefaults) {
  for (const char* text : {"{}", "[]", R"({"label":"x"})"}) {
    auto r = read_json_text<MediaRoot>(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, MediaRoot{});
  }
  // Positional form: the one element is the name, and the path takes its default.
  auto one = read_json_text<MediaRoot>(R"(["pics"])");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->name, "pics");
  EXPECT_EQ(one->path, "");
  EXPECT_TRUE(FailsWith(read_json_text<MediaRoot>(R"({"path":5})"), {"invalid type"}));
  EXPECT_TRUE(FailsWith(read_json_value<MediaRoot>(json(7)), {"expected struct MediaRoot"}));
  EXPECT_EQ(write_value(MediaRoot{"a", "b"}).dump(), R"({"name":"a","path":"b"})");
}

}  // namespace
}  // namespace tavix
