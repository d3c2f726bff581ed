/*
 * Feeds fixed texts to the catalogue parser and checks which bodies it accepts, what the entries
 * hold, and which bodies it refuses. The rest covers the JSON written for the market state, the
 * reading of port texts and the choice of a colour from a slug. Nothing here needs a fetch or an
 * item store.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "market/catalog.h"
#include "market/market.h"

namespace tavix {
namespace {

using market::market_catalog_deserialize;

// Both the catalogue and an entry may come as an object or as an array in field order. In
// [[{...}]] the outer array is the catalogue and its first element is the list of entries. Unknown
// keys are skipped whatever their type, and a missing list means no entries.
TEST(MarketCatalog, BodiesThatReadAsACatalogue) {
  struct Case {
    const char* body;
    size_t count;
  } cases[] = {
      {R"({"entries":[]})", 0},
      {R"({})", 0},
      {R"([])", 0},
      {" \n{\"entries\":[{\"slug\":\"a\",\"name\":\"A\"}]} \n", 1},
      {R"([[{"slug":"a","name":"A"}]])", 1},
      {R"({"loading":true,"loaded":3,"error":null,"installed":"x","other":{},"entries":[{"slug":"a"},{"slug":"b"}]})", 2},
      {R"({"entries":[["s","n","sum","d","r","e","3000","h",["t"],"i"]]})", 1},
      {R"({"entries":[{"slug":"a","unknown":5}]})", 1},
  };
  for (const auto& c : cases) {
    auto r = market_catalog_deserialize(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(r->size(), c.count) << c.body;
  }
  auto only_two = market_catalog_deserialize(R"({"entries":[{"slug":"a","name":"A"}]})");
  ASSERT_TRUE(only_two.ok());
  // Fields absent from the body come out empty, not as an error.
  EXPECT_EQ((*only_two)[0], (market::MarketEntry{"a", "A", "", "", "", "", "", "", {}, ""}));
  auto positional = market_catalog_deserialize(R"({"entries":[["s","n","sum","d","r","e","3000","h",["t"],"i"]]})");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ((*positional)[0], (market::MarketEntry{"s", "n", "sum", "d", "r", "e", "3000", "h", {"t"}, "i"}));
}

// A key that is missing gets a default, but one that is present with null or a wrong type is an
// error. A known key given twice is refused too.
TEST(MarketCatalog, BodiesThatAreRefusedWhole) {
  const char* bodies[] = {
      "",
      "<html>nope</html>",
      "\"entries\"",
      "42",
      R"([{"slug":"a"}])",                          // entry objects where the array goes
      R"([[], []])",                                // a second element
      R"({"entries":[{"slug":"a","port":3000}]})",  // a number where text goes
      R"({"entries":[{"slug":"a","tags":null}]})",
      R"({"entries":[{"slug":"a","name":null}]})",
      R"({"entries":[{"slug":"a","tags":[1]}]})",
      R"({"entries":[{"slug":"a"},{"slug":true}]})",  // one bad entry rejects all
      R"({"entries":[],"entries":[]})",
      R"({"entries":[{"slug":"a","slug":"b"}]})",
      R"({"entries":{}})",
      R"({"entries":[]} x)",
      "\xEF\xBB\xBF{\"entries\":[]}",
  };
  for (const char* b : bodies) EXPECT_FALSE(market_catalog_deserialize(b).ok()) << b;
}

TEST(MarketCatalog, StateIsWrittenInFieldOrder) {
  market::MarketResp r;
  r.loaded = true;
  r.entries.push_back({"a", "A", "", "", "", "", "", "", {}, ""});
  r.installed = {"a"};
  // Compared as text, so reordering the fields or leaving out empty ones fails here.
  EXPECT_EQ(market::market_resp_json(r),
            R"({"loading":false,"loaded":true,"error":"","entries":[{"slug":"a","name":"A","summary":"","description":"","repo":"","entry":"","port":"","homepage":"","tags":[],"icon":""}],"installed":["a"]})");
}

// 0 stands for no usable port. A number too large gives 0 and is not wrapped to 16 bits, where
// 70000 would become 4464.
TEST(MarketCatalog, PortTexts) {
  struct {
    const char* text;
    uint16_t port;
  } cases[] = {{"8080", 8080}, {"  8080 ", 8080}, {"+80", 80}, {"65535", 65535}, {"70000", 0},
               {"-1", 0},      {"abc", 0},        {"", 0},     {"+", 0},          {"80a", 0}};
  for (const auto& c : cases) EXPECT_EQ(market::port_of(c.text), c.port) << c.text;
}

TEST(MarketCatalog, PaletteBySlugByteSum) {
  // The bytes are 97 and 98, hence 195; an empty slug sums to 0 and so shares its colour with "x".
  EXPECT_EQ(market::palette_colour("ab"), "#f47067");  // 195 % 8 = 3
  EXPECT_EQ(market::palette_colour("x"), "#58a6ff");   // 120 % 8 = 0
  EXPECT_EQ(market::palette_colour(""), "#58a6ff");
}

}  // namespace
}  // namespace tavix
