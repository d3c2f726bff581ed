/*
 * Pins the JSON forms of the dock records, the window geometry and the enum words, both what the
 * readers accept and how their errors read. Records come as an object or as an array in field
 * order, and the cases set the two forms side by side. Written text is compared with a fixture and
 * with literals, and records are read back to show that a round trip loses nothing.
 */
#include "records/dock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::FailsWith;

TEST(DockSettingsRead, Table) {
  // An absent monitor becomes 0 and absent or null bounds stay empty; an array may stop early, as
  // ["left"] does. An edge may also be an object with its word as the one key and null as the
  // value. Bounds take the full int32 range, ends included.
  struct Ok {
    const char* text;
    DockSettings want;
  } oks[] = {
      {R"({"edge":"left"})", {DockEdge::Left, 0, std::nullopt}},
      {R"({"edge":{"left":null}})", {DockEdge::Left, 0, std::nullopt}},
      {R"({"edge":"right","monitor_bounds":null})", {DockEdge::Right, 0, std::nullopt}},
      {R"(["left"])", {DockEdge::Left, 0, std::nullopt}},
      {R"(["left",2,[1,2,3,4]])", {DockEdge::Left, 2, std::array<std::int32_t, 4>{1, 2, 3, 4}}},
      {R"({"edge":"right","monitor_bounds":[-2147483648,0,0,2147483647]})",
       {DockEdge::Right, 0, std::array<std::int32_t, 4>{INT32_MIN, 0, 0, INT32_MAX}}},
  };
  for (const auto& c : oks) {
    SCOPED_TRACE(c.text);
    auto r = read_json_text<DockSettings>(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
  // edge has no default, so [] fails where ["left"] passes. monitor must be a whole number not
  // below 0: -1 is a bad value, 1.0 a bad type. 2147483648 is one above the int32 maximum, and a
  // repeated field is an error instead of the last one winning.
  struct Bad {
    const char* text;
    std::initializer_list<std::string_view> pieces;
  } bads[] = {
      {R"({"monitor":1})", {"missing field `edge`"}},
      {R"({"edge":"LEFT"})", {"unknown variant `LEFT`, expected `right` or `left`"}},
      {R"({"edge":1})", {"parse error"}},
      {R"({"edge":null})", {"parse error"}},
      {R"({"edge":{}})", {"parse error"}},
      {R"({"edge":{"left":null,"right":null}})", {"parse error"}},
      {R"({"edge":{"left":1}})", {"invalid type"}},
      {R"({"edge":"right","monitor_bounds":[1,2,3]})", {"invalid length 3"}},
      {R"({"edge":"right","monitor_bounds":[1,2,3,4,5]})", {"parse error"}},
      {R"({"edge":"right","monitor_bounds":[2147483648,0,0,0]})", {"invalid value", "i32"}},
      {R"({"edge":"right","monitor_bounds":{}})", {"invalid type"}},
      {R"({"edge":"right","monitor":-1})", {"invalid value"}},
      {R"({"edge":"right","monitor":1.0})", {"invalid type"}},
      {R"({"edge":"right","edge":"left"})", {"duplicate field `edge`"}},
      {"[]", {"invalid length 0, expected struct DockSettings with 3 elements"}},
      {R"(["left",0,null,1])", {"parse error"}},
      {R"("left")", {"invalid type", "expected struct DockSettings"}},
  };
  for (const auto& c : bads) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(FailsWith(read_json_text<DockSettings>(c.text), c.pieces));
  }
}

TEST(DockSettingsWrite, GoldenFileAndDefault) {
  DockSettings s{DockEdge::Left, 1, std::array<std::int32_t, 4>{-1920, 0, 0, 1080}};
  EXPECT_EQ(write_pretty(s), testing::fixture("settings.json"));
  auto back = read_json_text<DockSettings>(testing::fixture("settings.json"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  // Empty bounds are written as null, not left out.
  EXPECT_EQ(write_compact(DockSettings{}), R"({"edge":"right","monitor":0,"monitor_bounds":null})");
  auto none = read_json_text<DockSettings>(write_pretty(DockSettings{}));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, DockSettings{});
}

TEST(SavedGeomRead, DefaultsAndKeptValues) {
  // SavedGeom has a default for every field, so [] is accepted here although DockSettings refuses
  // it.
  for (const char* text : {"{}", "[]"}) {
    auto g = read_json_text<SavedGeom>(text);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(*g, SavedGeom{});
    EXPECT_EQ(g->preset, "large");
  }
  // The default "large" is for an absent preset; an empty one that was stored is kept.
  auto empty_preset = read_json_text<SavedGeom>(R"({"preset":""})");
  ASSERT_TRUE(empty_preset.ok());
  EXPECT_EQ(empty_preset->preset, "");
  auto neg = read_json_text<SavedGeom>(R"({"x":-1280,"w":1280,"h":720})");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->x, -1280);
  EXPECT_EQ(neg->h, 720);
  EXPECT_FALSE(read_json_text<SavedGeom>("[0,0,0,0,\"large\",false,1]").ok());
  EXPECT_FALSE(read_json_text<SavedGeom>(R"({"x":1,"x":2})").ok());
  EXPECT_TRUE(FailsWith(read_json_text<SavedGeom>("5"), {"expected struct SavedGeom"}));
}

// Window keys are data, so a repeat keeps the last value: three entries leave two windows, with
// item:1 at x 2. Inside a record a repeated field is refused instead.
TEST(WindowStatesRead, RepeatedWindowKeyKeepsTheLastAndOneBadValueFailsAll) {
  auto m = read_json_text<WindowStates>(
      "\n{\"item:1\": {\"x\": 1}, \"https://a/\": [5], \"item:1\": {\"x\": 2}}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("item:1").x, 2);
  EXPECT_EQ(m->at("https://a/").x, 5);
  // The string "1" isn't taken as a number, and the valid entry b doesn't rescue the rest.
  EXPECT_FALSE(read_json_text<WindowStates>(R"({"a":{"x":"1"},"b":{}})").ok());
  EXPECT_FALSE(read_json_text<WindowStates>("[]").ok());
  auto back = read_json_text<WindowStates>(write_pretty(*m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *m);
}

TEST(EnumArguments, WordsObjectsAndErrorTexts) {
  // The readers' own texts; the dispatcher wraps them in "invalid args"
  // (tests/app runs the wrapped forms through the program).
  auto slot = [](json v) { return read_json_value<Slot>(v); };
  auto search = slot("Search");
  EXPECT_TRUE(FailsWith(search, {"unknown variant `Search`, expected one of `search`, `clip`, "
                                 "`files`, `notebook`, `vault`"}));
  ASSERT_TRUE(slot("vault").ok());
  EXPECT_EQ(*slot("vault"), Slot::Vault);

  auto side = [](json v) { return read_json_value<Side>(v); };
  EXPECT_TRUE(FailsWith(side(0), {"invalid type: integer `0`"}));
  // nlohmann::json turns a braced list of string-first pairs into an object, so this is
  // {"left":null}.
  ASSERT_TRUE(side(json{{"left", nullptr}}).ok());
  EXPECT_EQ(*side(json{{"left", nullptr}}), Side::Left);
  EXPECT_TRUE(FailsWith(side(json{{"left", nullptr}, {"right", nullptr}}), {"invalid value"}));
  EXPECT_TRUE(FailsWith(side("up"), {"expected `left` or `right`"}));

  auto edge = read_json_value<DockEdge>(json("left"));
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(*edge, DockEdge::Left);
}

// Debug names are capitalised while the JSON words are lower case: DockEdge::Left prints "Left",
// but Side::Right is written "right".
TEST(DockTexts, DebugForms) {
  EXPECT_EQ(fmt_dock_edge(DockEdge::Left), "Left");
  EXPECT_EQ(fmt_dock_edge(DockEdge::Right), "Right");
  EXPECT_EQ(fmt_rect(Rect{-1920, 0, 0, 1080}), "RECT { left: -1920, top: 0, right: 0, bottom: 1080 }");
  EXPECT_EQ(to_word(Slot::Notebook), "notebook");
  EXPECT_EQ(slot_hotkey_id(Slot::Vault), 3360);
  EXPECT_EQ(write_compact(Side::Right), "\"right\"");
}

}  // namespace
}  // namespace tavix
