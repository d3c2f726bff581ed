// Every address of tests/fixtures/url/cases.json (written by
// tools/url-oracle.mjs from a browser-grade parser) must come out of ours
// with the same fields, or fail where it fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.h"
#include "support/source_paths.h"

namespace tavix::url {
namespace {

// Addresses where we and the reference part, each for a stated reason.
// Most are where the reference's IDNA (full UTS #46 tables) and libidn2
// (IDNA2008 with UTS #46 mapping) disagree. libidn2 refuses labels that
// IDNA2008 disallows (symbols, emoji) and applies the hyphen and label-length
// rules that browsers turn off; both only matter for non-ASCII labels, since
// ASCII labels never reach libidn2. Listed here, not skipped silently.
const std::map<std::string, std::string>& known_differences() {
  static const std::map<std::string, std::string> k = {
      {"https://\u2603.net/", "IDNA2008 disallows symbols such as U+2603"},
      {"https://\U0001F4A9.la/", "IDNA2008 disallows emoji"},
      {"https://xn--ls8h.la/", "the A-label decodes to an emoji, refused as above"},
      {"https://ab--\u00fc.com/", "IDNA2008 refuses \"--\" in the third and fourth place"},
      {"https://\u00fc-.com/", "IDNA2008 refuses a label that ends with a hyphen"},
      {"https://" + std::string(70, 'a') + "\u00fc.com/", "IDNA2008 limits a label to 63 bytes"},
      {"https://1\u05e2\u05d1\u05e8\u05d9\u05ea.com/",
       "libidn2 applies the bidi rule (a right-to-left label may not start with a digit); "
       "the reference does not"},
      {"sc://h/..", "the reference leaves an empty path; the standard leaves \"/\""},
      {"sc://h/%2e%2E?q", "as above"},
      {"sc:/..", "as above"},
      {"file:/u:p@h/..", "the reference keeps a first segment holding \"@\" from \"..\""},
      {"x#y", "the reference resolves it against an opaque-path base; the standard fails it, "
              "as it does \"x\" alone"},
  };
  return k;
}

nlohmann::json load_cases(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str())["cases"];
}

std::string describe(const nlohmann::json& c) {
  std::string s = "input " + nlohmann::json(c["input"]).dump();
  if (c.contains("base")) s += " base " + c["base"].dump();
  return s;
}

// One case; ASSERTs end only this case, so one run reports every mismatch.
void check_case(const nlohmann::json& c) {
  SCOPED_TRACE(describe(c));
  std::optional<Url> base;
  if (c.contains("base")) {
    auto b = parse(c["base"].get<std::string>());
    ASSERT_TRUE(b.ok()) << "base fails: " << b.error();
    base = *b;
  }
  auto got = parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (c.value("failure", false)) {
    ASSERT_FALSE(got.ok()) << "parsed as " << got->href;
    EXPECT_FALSE(got.error().empty());
    return;
  }
  ASSERT_TRUE(got.ok()) << "failed with: " << got.error();
  EXPECT_EQ(got->href, c["href"]);
  EXPECT_EQ(got->protocol, c["protocol"]);
  EXPECT_EQ(got->username, c["username"]);
  EXPECT_EQ(got->password, c["password"]);
  EXPECT_EQ(got->host, c["host"]);
  EXPECT_EQ(got->hostname, c["hostname"]);
  EXPECT_EQ(got->port, c["port"]);
  EXPECT_EQ(got->pathname, c["pathname"]);
  EXPECT_EQ(got->search, c["search"]);
  EXPECT_EQ(got->hash, c["hash"]);
  EXPECT_EQ(got->origin(), c["origin"]);
  // Writing out and parsing again gives the same address.
  auto again = parse(got->href);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->href, got->href);
}

TEST(UrlOracleTable, EveryCaseMatchesTheReference) {
  auto cases = load_cases(tavix::testing::fixtures_dir() + "/url/cases.json");
  ASSERT_GT(cases.size(), 100u);
  size_t compared = 0;
  for (const auto& c : cases) {
    if (known_differences().count(c["input"].get<std::string>())) continue;
    check_case(c);
    ++compared;
  }
  EXPECT_EQ(compared + known_differences().size(), cases.size())
      << "a known difference names an address that is not in the table";
}

// Addresses built at random by the reference tool at test time; ctest runs
// this with the file named in TAVIX_URL_LIVE_CASES when node is installed.
TEST(UrlLive, GeneratedAddressesMatchTheReference) {
  const char* path = std::getenv("TAVIX_URL_LIVE_CASES");
  if (!path || !*path) GTEST_SKIP() << "TAVIX_URL_LIVE_CASES not set";
  auto cases = load_cases(path);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    check_case(c);
    if (HasFailure()) break;  // one mismatch is enough to show
  }
}

}  // namespace
}  // namespace tavix::url
