#include "websearch/engines.h"

#include <gtest/gtest.h>

namespace tavix::websearch {
namespace {

using Engines = std::vector<SearchEngine>;

TEST(EngineUrl, UsableTemplates) {
  struct Case {
    const char* in;
    const char* name;  // nullptr: not usable
    const char* url;
  } cases[] = {
      {"https://www.example.com/s?q={q}", "example.com", "https://www.example.com/s?q={q}"},
      {"  example.org/find?k={q} ", "example.org", "https://example.org/find?k={q}"},
      {"http://WWW.Example.COM/?q={q}", "example.com", "http://WWW.Example.COM/?q={q}"},
      {"https://www.www.x.io/{q}", "x.io", "https://www.www.x.io/{q}"},
      {"https://example.com/s?q=", nullptr, nullptr},                          // no {q}
      {"ftp://example.com/{q}", nullptr, nullptr},
      {"https:///{q}", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto e = normalize_engine_url(c.in);
    if (!c.name) {
      EXPECT_FALSE(e.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(e.has_value()) << c.in;
    EXPECT_EQ(e->name, c.name) << c.in;
    EXPECT_EQ(e->url, c.url) << c.in;
  }
}

TEST(SearchEngines, CleaningAndTheOlderForm) {
  const Engines builtin = default_search_engines();
  ASSERT_EQ(builtin.size(), 3u);
  EXPECT_EQ(builtin[1].name, "百度");

  // Trimmed, rows empty in both dropped, half-typed rows kept.
  EXPECT_EQ(normalize_search_engines({{" A ", " https://a/{q} "}, {"  ", "\t"}, {"B", ""}, {"", "c"}}, {}, {}),
            (Engines{{"A", "https://a/{q}"}, {"B", ""}, {"", "c"}}));
  // An empty list without the older keys stays empty.
  EXPECT_TRUE(normalize_search_engines({}, {}, {}).empty());
  EXPECT_TRUE(normalize_search_engines({{" ", " "}}, {}, {}).empty());
  // Either older key present (even empty) brings the built-in engines back.
  EXPECT_EQ(normalize_search_engines({}, std::string("google"), {}), builtin);
  EXPECT_EQ(normalize_search_engines({}, {}, std::string("")), builtin);
  EXPECT_EQ(normalize_search_engines({}, std::string(""), std::string("no placeholder")), builtin);
  // A usable older address leads the list, named by its host.
  Engines four = normalize_search_engines({}, {}, std::string(" www.ddg.example/?q={q} "));
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0], (SearchEngine{"ddg.example", "https://www.ddg.example/?q={q}"}));
  EXPECT_EQ(Engines(four.begin() + 1, four.end()), builtin);
  // A non-empty list wins over the older keys.
  EXPECT_EQ(normalize_search_engines({{"X", "x"}}, std::string("a"), std::string("https://b/{q}")),
            (Engines{{"X", "x"}}));
}

}  // namespace
}  // namespace tavix::websearch
