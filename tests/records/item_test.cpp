/*
 * Tests how an Item, alone or in a list, is read from JSON and written back. Raw text goes through
 * read_json_text and an already parsed value through read_json_value; both check the fields but
 * word some errors differently. Writing gives compact text in field order, a pretty form held
 * against a fixture, and a json value with sorted keys. Results are checked with ok() before they
 * are dereferenced.
 */
#include "records/item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

namespace tavix {
namespace {

using testing::FailsWith;
using nlohmann::json;

TEST(ItemRead, OnlyNameGivesEveryAbsentValue) {
  // The array form is positional: index 0 is the id and index 1 the name, so it must give the same
  // record as the object holding only a name.
  for (const char* text : {R"({"name":"N"})", R"(["","N"])"}) {
    auto it = read_json_text<Item>(text);
    ASSERT_TRUE(it.ok()) << it.error();
    Item want;
    want.name = "N";
    EXPECT_EQ(*it, want);
    // The record compared above takes its defaults from Item itself, so a changed default would
    // still compare equal. These two literals pin the values.
    EXPECT_EQ(it->kind, "website");
    EXPECT_EQ(it->size, "large");
  }
}

TEST(ItemRead, PresentKindAndSizeAreKeptAsGiven) {
  auto empty = read_json_text<Item>(R"({"name":"a","kind":"","size":""})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->kind, "");
  EXPECT_EQ(empty->size, "");
  auto odd = read_json_text<Item>(R"({"name":"a","kind":"rocket","size":"huge"})");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->kind, "rocket");
  EXPECT_EQ(odd->size, "huge");
}

TEST(ItemRead, FieldTypeErrors) {
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> pieces;
  } cases[] = {
      {R"({"url":"x"})", {"missing field `name`"}},
      {R"({"name":null})", {"invalid type: null", "a string"}},
      {R"({"name":"a","icon":null})", {"invalid type: null"}},
      {R"({"name":"a","port":65536})", {"invalid value", "65536", "u16"}},
      {R"({"name":"a","port":-1})", {"invalid value", "-1", "u16"}},
      {R"({"name":"a","port":1.5})", {"invalid type", "floating point", "u16"}},
      {R"({"name":"a","port":"80"})", {"invalid type", "string \"80\"", "u16"}},
      {R"({"name":"a","hidden":1})", {"invalid type", "a boolean"}},
      {R"({"name":"a","name":"b"})", {"duplicate field `name`"}},
      {"[]", {"invalid length 1, expected struct Item with 19 elements"}},
      {R"([""])", {"invalid length 1, expected struct Item with 19 elements"}},
      {R"([null,"a"])", {"invalid type: null"}},
      {R"("item")", {"invalid type", "expected struct Item"}},
      {"7", {"expected struct Item"}},
      {"true", {"expected struct Item"}},
      {"null", {"expected struct Item"}},
  };
  // "[]" and [""] both report length 1, because index 0 has a default and the first element that
  // cannot be left out is the name at index 1. For the port, 65536 is one above the largest u16,
  // while 1.5 and "80" fail by type and not by range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(FailsWith(read_json_text<Item>(c.text), c.pieces));
  }
  EXPECT_TRUE(read_json_text<Item>(R"({"name":"a","port":8080,"hidden":false})").ok());
}

TEST(ItemRead, KeysAreExactAndUnknownOnesAreSkippedWhole) {
  auto it = read_json_text<Item>(
      R"({"Name":"wrong","name":"right","extra":{"deep":[1,{"x":null}]},"extra":[],"NAME":3})");
  ASSERT_TRUE(it.ok()) << it.error();
  EXPECT_EQ(it->name, "right");
}

TEST(ItemRead, TwentyElementsFailOnBothRoutes) {
  json arr = json::array({"", "n"});
  // Index 12 is the port and index 16 is hidden, so they need a number and a boolean; the other
  // places take text. With the two starting elements this makes 19.
  for (int i = 2; i < 19; ++i) arr.push_back(i == 12 ? json(0) : i == 16 ? json(false) : json(""));
  EXPECT_TRUE(read_json_text<Item>(arr.dump()).ok());
  EXPECT_TRUE(read_json_value<Item>(arr).ok());
  // One element too many: the text route reports a parse error, the value route the actual count
  // of 20.
  arr.push_back("");
  EXPECT_TRUE(FailsWith(read_json_text<Item>(arr.dump()), {"parse error", "struct Item with 19 elements"}));
  EXPECT_TRUE(FailsWith(read_json_value<Item>(arr), {"invalid length 20"}));
}

// The same record as a page argument: tests/app/record_args_test.cpp.
TEST(ItemRead, RepeatedKeyInTheFileFails) {
  EXPECT_TRUE(FailsWith(read_json_text<Item>(R"({"name":"first","name":"second"})"),
                        {"duplicate field `name`"}));
  EXPECT_TRUE(FailsWith(read_json_value<Item>(json::object()), {"missing field `name`"}));
}

TEST(ItemList, SequenceRules) {
  EXPECT_TRUE(FailsWith(read_json_value<std::vector<Item>>(json::object()), {"a sequence"}));
  // One bad element fails the whole list, although the first one is valid.
  EXPECT_TRUE(FailsWith(read_json_value<std::vector<Item>>(json::parse(R"([{"name":"a"},{"url":"b"}])")),
                        {"missing field `name`"}));
  auto empty = read_json_value<std::vector<Item>>(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto mixed = read_json_text<std::vector<Item>>(R"([{"name":"a"},["x","b"]])");
  ASSERT_TRUE(mixed.ok());
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[1].id, "x");
  EXPECT_EQ((*mixed)[1].name, "b");
}

TEST(ItemWrite, AllNineteenKeysInOrderAndByteOrderForTheValue) {
  Item empty;
  empty.name = "";
  EXPECT_EQ(write_compact(empty),
            R"({"id":"","name":"","url":"","color":"","size":"large","icon":"","kind":"website",)"
            R"("command":"","cwd":"","host":"","repo":"","entry":"","port":0,"urlHint":"",)"
            R"("script":"","market":"","hidden":false,"badge":"","badgeColor":""})");
  // The json object keeps its keys sorted, so "badge" comes before the longer "badgeColor" and
  // "urlHint" ends the text.
  std::string v = write_value(empty).dump();
  EXPECT_EQ(v.rfind("{\"badge\":", 0), 0u) << v;
  EXPECT_NE(v.find("\"urlHint\":\"\"}"), std::string::npos) << v;
  // Were blank texts left out on writing, the reader would fill in "website" and "large" and the
  // record would change.
  Item blank_kind;
  blank_kind.kind = "";
  blank_kind.size = "";
  auto back = read_json_text<Item>(write_compact(blank_kind));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, blank_kind);
  // Keys are matched exactly: "Name" is no key of the record and is skipped.
  auto cased = read_json_text<Item>(R"({"name":"n","Name":"x","badgeColor":"#f00"})");
  ASSERT_TRUE(cased.ok()) << cased.error();
  EXPECT_EQ(cased->name, "n");
  EXPECT_EQ(cased->badgeColor, "#f00");
}

TEST(ItemWrite, GoldenPrettyItem) {
  Item it;
  it.id = "1718000000000000000";
  it.name = "文档 \"Docs\"";
  it.url = "https://example.org/docs?a=1&b=2";
  it.color = "#58a6ff";
  it.size = "medium";
  it.kind = "local";
  it.command = "npm run dev\t--port 3000";
  it.cwd = "C:\\work\\site";
  it.port = 3000;
  it.hidden = true;
  it.badge = "β";
  it.badgeColor = "#f47067";
  std::vector<Item> items{it};
  EXPECT_EQ(write_pretty(items), testing::fixture("items.json"));
  // The fixture is parsed here rather than the fresh output, so the stored file is shown to read
  // back too.
  auto back = read_json_text<std::vector<Item>>(testing::fixture("items.json"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, items);
}

}  // namespace
}  // namespace tavix

namespace tavix {
namespace {

TEST(ItemRead, NestingLimitCountsFromTheTopOfTheFile) {
  // items.json is an array of objects: the file's array is level 1, the item
  // level 2, so an unknown key may hold 125 more levels and not 126.
  auto file = [](int extra) {
    // With 125 extra levels the depth is 1 + 1 + 125 = 127, which passes; 126 makes 128, which
    // fails. The brackets balance, so depth is the only thing that differs.
    return "[{\"name\":\"a\",\"x\":" + std::string(extra, '[') + std::string(extra, ']') + "}]";
  };
  EXPECT_TRUE(read_json_text<std::vector<Item>>(file(125)).ok());
  EXPECT_TRUE(testing::FailsWith(read_json_text<std::vector<Item>>(file(126)),
                                 {"recursion limit exceeded"}));
}

}  // namespace
}  // namespace tavix
