#include "websearch/search_url.h"

#include <gtest/gtest.h>

namespace tavix::websearch {
namespace {

using Engines = std::vector<SearchEngine>;

// Three usable rows with an unusable one (no "{q}") and an ftp address
// between them: ids stay dense past both.
const Engines kRows = {
    {"A", "https://a.test/s?q={q}"},
    {"NoQ", "https://noq.test/s"},
    {"B", "b.test/find?k={q}"},
    {"Ftp", "ftp://f.test/{q}"},
    {"C", "http://c.test/?q={q}"},
};

TEST(WebSearchEngines, UsableRowsTakeDenseIds) {
  EXPECT_EQ(usable_engines(kRows), (std::vector<ResolvedEngine>{
                                       {"0", "A", "https://a.test/s?q={q}"},
                                       {"1", "B", "https://b.test/find?k={q}"},
                                       {"2", "C", "http://c.test/?q={q}"},
                                   }));
  EXPECT_TRUE(usable_engines({}).empty());
  EXPECT_TRUE(usable_engines({{"x", "https://x.test/"}, {"", ""}}).empty());
}

TEST(WebSearchEngines, ResolvedNames) {
  struct Case {
    SearchEngine row;
    std::optional<SearchEngine> want;
  } cases[] = {
      // An empty name takes the host, lower case, without "www.".
      {{"", "https://www.Example.TEST/s?q={q}"}, SearchEngine{"example.test", "https://www.Example.TEST/s?q={q}"}},
      // An international host in its ASCII form.
      {{"", "https://bücher.example/?q={q}"}, SearchEngine{"xn--bcher-kva.example", "https://bücher.example/?q={q}"}},
      // A name given wins.
      {{"Mine", "https://www.m.test/?q={q}"}, SearchEngine{"Mine", "https://www.m.test/?q={q}"}},
      // Typed without a scheme: searched as https.
      {{"", "s.test/?q={q}"}, SearchEngine{"s.test", "https://s.test/?q={q}"}},
      {{"N", "https://n.test/"}, std::nullopt},
      {{"F", "ftp://f.test/{q}"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_engine(c.row), c.want) << c.row.url;
}

TEST(WebSearchEngines, PickById) {
  struct Case {
    std::optional<std::string_view> id;
    const char* want;
  } cases[] = {
      {"0", "A"},        {" 1 ", "B"},      {"+1", "B"},   {"2", "C"},  {"7", "A"},   {"-1", "A"},
      {"x", "A"},        {"+", "A"},        {"-", "A"},    {"", "A"},   {"1x", "A"},  {"++1", "A"},
      {std::nullopt, "A"}, {"18446744073709551616", "A"},  // past 64 bits: invalid, the first
      {"\t2\n", "C"},
  };
  for (const auto& c : cases) {
    auto e = pick_search_engine(kRows, c.id);
    ASSERT_TRUE(e.has_value()) << (c.id ? *c.id : "(absent)");
    EXPECT_EQ(e->name, c.want) << (c.id ? *c.id : "(absent)");
  }
  // The chosen row carries its id and normalised template.
  EXPECT_EQ(pick_search_engine(kRows, "1"), (ResolvedEngine{"1", "B", "https://b.test/find?k={q}"}));
  // With no usable row there is nothing to pick, whatever the id.
  EXPECT_FALSE(pick_search_engine({}, "0").has_value());
  EXPECT_FALSE(pick_search_engine({{"NoQ", "https://noq.test/s"}}, std::nullopt).has_value());
}

TEST(WebSearchEngines, PercentEncode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b&c", "a%20b%26c"},
      {"中", "%E4%B8%AD"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/?#%={}", "%2B%2F%3F%23%25%3D%7B%7D"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
}

TEST(WebSearchEngines, FillSearchUrl) {
  const ResolvedEngine q{"0", "Q", "https://s.test/search?q={q}"};
  const ResolvedEngine twice{"0", "T", "https://s.test/{q}/x?q={q}"};
  const ResolvedEngine in_host{"0", "H", "https://{q}.example.test/"};
  struct Case {
    const ResolvedEngine* e;
    const char* keyword;
    std::optional<std::string> want;
  } cases[] = {
      {&q, "a b&c", "https://s.test/search?q=a%20b%26c"},
      {&q, "  中 ", "https://s.test/search?q=%E4%B8%AD"},
      {&twice, "k", "https://s.test/k/x?q=k"},
      {&q, "   ", std::nullopt},
      {&q, "", std::nullopt},
      // Filled into the host, a space does not parse.
      {&in_host, "a b", std::nullopt},
      {&in_host, "Docs", "https://docs.example.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_search_url(*c.e, c.keyword), c.want) << c.e->url << " " << c.keyword;
  // The parser's own serialisation: a bare host gets its "/".
  EXPECT_EQ(fill_search_url({"0", "R", "HTTPS://R.TEST?q={q}"}, "x"), "https://r.test/?q=x");
}

TEST(WebSearchEngines, DefaultEngineForOtherMenus) {
  EXPECT_EQ(search_url_default_engine(kRows, " a b "), (DefaultSearch{"https://a.test/s?q=a%20b", "A"}));
  EXPECT_EQ(first_engine_field(kRows), "A");
  // The first usable row, past an unusable one, named by its host.
  const Engines later = {{"NoQ", "https://noq.test/"}, {"", "https://www.d.test/?q={q}"}};
  EXPECT_EQ(search_url_default_engine(later, "z"), (DefaultSearch{"https://www.d.test/?q=z", "d.test"}));
  EXPECT_EQ(first_engine_field(later), "d.test");
  EXPECT_FALSE(search_url_default_engine(kRows, "  ").has_value());
  EXPECT_FALSE(search_url_default_engine({}, "z").has_value());
  EXPECT_FALSE(first_engine_field({{"NoQ", "https://noq.test/"}}).has_value());
}

}  // namespace
}  // namespace tavix::websearch
