/*
 * Checks JSON reading and writing. One parser builds a tree that keeps members as written; the
 * other builds a nlohmann value that keeps the last of a repeated key and sorts keys by byte, and
 * to_generic leads from the first form to the second. Refusals come back as results with an error
 * text, so the tests check ok() before they use the value or search the text. The writer functions
 * append to the caller's string, so the tests start from an empty one or clear it between calls.
 */
#include "json/strict.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavix::json {
namespace {

// The two layouts as the record writers produce them for a value they keep
// whole, at the top level.
std::string pretty(const nlohmann::json& v) {
  std::string out;
  // Level 0 starts the indented layout at the margin, while the -1 in compact puts everything on
  // one line.
  append_value(out, v, 0);
  return out;
}
std::string compact(const nlohmann::json& v) {
  std::string out;
  append_value(out, v, -1);
  return out;
}

// Puts depth brackets inside one another. An object needs a key to hold the next level, so depth 3
// gives {"a":{"a":{}}}, with the innermost object left empty.
std::string nested(char open, char close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open == '{' ? (i + 1 < depth ? "{\"a\":" : "{") : "[";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(StrictText, KeepsRepeatedKeysInTextOrder) {
  auto t = parse_text(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(t.ok()) << t.error();
  const auto& obj = *t->get_ptr<const TextTree::object_t*>();
  ASSERT_EQ(obj.size(), 3u);
  auto it = obj.begin();
  EXPECT_EQ(it[0].first, "b");
  EXPECT_EQ(it[1].first, "a");
  EXPECT_EQ(it[2].first, "b");
  EXPECT_EQ(it[2].second, 3);
}

TEST(StrictText, GenericValueKeepsLastOfARepeatedKeyInByteOrder) {
  auto v = parse_generic(R"({"b":1,"a":2,"b":3,"B":0})");
  ASSERT_TRUE(v.ok()) << v.error();
  // B is byte 0x42 and a is 0x61, so the capital sorts first.
  EXPECT_EQ(compact(*v), R"({"B":0,"a":2,"b":3})");
  // The same through a text tree.
  auto t = parse_text(R"({"b":1,"a":2,"b":3,"B":0})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(compact(to_generic(*t)), R"({"B":0,"a":2,"b":3})");
}

TEST(StrictText, NestingStopsAtTheLimitOnBothRoutes) {
  for (char open : {'[', '{'}) {
    char close = open == '[' ? ']' : '}';
    SCOPED_TRACE(open);
    EXPECT_TRUE(parse_text(nested(open, close, kMaxDepth)).ok());
    EXPECT_TRUE(parse_generic(nested(open, close, kMaxDepth)).ok());
    auto deep = parse_text(nested(open, close, kMaxDepth + 1));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
    // The 128th bracket is the first refused, on line 1.
    std::size_t col = open == '[' ? 128 : 127 * 5 + 1;
    // With braces, each of the 127 outer levels takes the five characters {"a": and so the refused
    // one stands at column 636.
    EXPECT_NE(deep.error().find("line 1, column " + std::to_string(col)), std::string::npos)
        << deep.error();
    EXPECT_FALSE(parse_generic(nested(open, close, kMaxDepth + 1)).ok());
  }
  // Brackets inside strings do not count.
  std::string s = "[\"" + std::string(300, '[') + "\"]";
  // 300 is well past the limit, so a count that looked inside strings would refuse this text.
  EXPECT_TRUE(parse_text(s).ok());
}

TEST(StrictText, RefusesWhatIsNotOneStrictValue) {
  // [1e999] is correct grammar but overflows a double, and the lone \xC3 starts a UTF-8 sequence
  // that is never completed.
  const char* bad[] = {
      "",            "   ",          "\xEF\xBB\xBF{}", "{} x",        "{}{}",
      "[1,]",        "{\"a\":1,}",   "// c\n{}",       "/* c */ {}",  "NaN",
      "[Infinity]",  "[1e999]",      "{'a':1}",        "[\"\x01\"]",  "[\"\xC3\"]",
      "{\"a\" 1}",   "[01]",         "\"\\x\"",        "tru",         "[1 2]",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_text(text).ok());
  }
  const char* good[] = {" {} ", "\t[ ]\r\n", "null", "-0", "1e2", "\"\\u0000\"", "[\"中文\"]"};
  for (const char* text : good) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_text(text).ok());
  }
}

TEST(StrictText, SyntaxErrorsNameTheirPosition) {
  auto r = parse_text("{\n  \"a\": 1\n} x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 3"), std::string::npos) << r.error();
  auto bom = parse_text("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom.ok());
  EXPECT_NE(bom.error().find("line 1, column 1"), std::string::npos) << bom.error();
}

TEST(ByteOrderMark, OneOrAllAreDropped) {
  EXPECT_EQ(strip_one_bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(strip_one_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(strip_one_bom("{}"), "{}");
  // Two of the mark's three bytes do not make a mark, so they stay.
  EXPECT_EQ(strip_one_bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(Writer, EscapesOnlyQuotesBackslashesAndControls) {
  // The control case passes a length of 3 because its first byte is NUL, which would otherwise end
  // the text at once. In the last case both bytes of the cut character become a U+FFFD of their
  // own.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain / text", "\"plain / text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"中文 引号", "\"中文 引号\""},
      {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
      {"cut\xE4\xB8", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Writer, PrettyAndCompactLayouts) {
  auto v = nlohmann::json::parse(R"({"z":[1,{"k":null}],"a":{},"m":[],"f":1.5,"t":true})");
  EXPECT_EQ(compact(v), R"({"a":{},"f":1.5,"m":[],"t":true,"z":[1,{"k":null}]})");
  EXPECT_EQ(pretty(v),
            "{\n  \"a\": {},\n  \"f\": 1.5,\n  \"m\": [],\n  \"t\": true,\n  \"z\": [\n    1,\n"
            "    {\n      \"k\": null\n    }\n  ]\n}");
  EXPECT_EQ(pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(compact(nlohmann::json(-7)), "-7");
}

TEST(Writer, FloatsStayFloatsAndNonFiniteIsNull) {
  std::string out;
  // A whole double keeps its .0, so a reader gets a float back and not an integer.
  append_double(out, 34.0);
  EXPECT_EQ(out, "34.0");
  out.clear();
  append_double(out, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(out, "null");
  out.clear();
  append_double(out, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "null");
  out.clear();
  append_double(out, 0.1);
  EXPECT_EQ(out, "0.1");
}

}  // namespace
}  // namespace tavix::json
