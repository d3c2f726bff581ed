/*
 * Checks the helpers that judge and take apart a request, mostly through tables of inputs and
 * expected results. The token check and the query lookup get requests built in memory, so no
 * stream or parser takes part; the other helpers take plain strings. Table rows are compared with
 * EXPECT and print their input on failure, so one bad row does not hide the rows after it.
 */
#include "http/request_util.h"

#include <gtest/gtest.h>

#include "http/host_check.h"

namespace tavix::http {
namespace {

// Header names must be passed in lower case, the form the request reader delivers, because nothing
// lowers them here.
HttpRequest with(HeaderList headers, std::string query = "") {
  HttpRequest r;
  r.method = "GET";
  r.path = "/";
  r.headers = std::move(headers);
  r.query = std::move(query);
  return r;
}

TEST(CheckToken, HeaderAndQueryForms) {
  const std::string tok = "s3cr3t";
  struct Case {
    HeaderList headers;
    std::string query;
    bool ok;
  } cases[] = {
      {{{"authorization", "Bearer s3cr3t"}}, "", true},
      {{{"authorization", "bearer s3cr3t"}}, "", true},
      {{{"authorization", "  Bearer   s3cr3t  "}}, "", true},
      {{{"authorization", "Basic x"}, {"authorization", "Bearer s3cr3t"}}, "", true},
      {{{"authorization", "BEARER s3cr3t"}}, "", false},
      {{{"authorization", "Bearers3cr3t"}}, "", false},
      {{{"authorization", "Bearer s3cr3"}}, "", false},
      {{{"authorization", "Bearer s3cr3tX"}}, "", false},
      {{{"x-authorization", "Bearer s3cr3t"}}, "", false},
      {{}, "token=s3cr3t", true},
      {{}, "a=1&token=s3cr3t&b", true},
      {{}, "token=wrong&token=s3cr3t", true},
      {{}, "token=s3%63r3t", false},  // percent-encoded value is not decoded
      {{}, "Token=s3cr3t", false},
      {{}, "token", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_token(with(c.headers, c.query), tok), c.ok)
        << (c.headers.empty() ? "" : c.headers.back().second) << " ?" << c.query;
  }
}

TEST(ConstantTimeEqual, ComparesWholeBytes) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  // The explicit length keeps the zero byte. Built from the bare literal, the view would end
  // before it and compare "ab" with "ab".
  EXPECT_FALSE(constant_time_equal(std::string_view("ab\0", 3), "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

TEST(PercentDecode, Table) {
  // An escape without two hex digits stays as written: in "%%41" the first percent sign is
  // followed by "%4", so it is kept, and "%41" then gives "A". A decoded byte that is not valid
  // UTF-8, such as FF, becomes U+FFFD.
  std::pair<const char*, const char*> rows[] = {
      {"a%20b+c", "a b+c"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%2F", "/"},
      {"%%41", "%A"},
  };
  for (auto [in, out] : rows) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(PathSegments, SplitBeforeDecoding) {
  using V = std::vector<std::string>;
  // Empty segments are dropped, and "%2F" turns into a slash only after the split, so "a/b" stays
  // one segment.
  EXPECT_EQ(path_segments("//m//0/a%2Fb/"), (V{"m", "0", "a/b"}));
  EXPECT_EQ(path_segments("/"), V{});
  EXPECT_EQ(path_segments(""), V{});
  EXPECT_EQ(path_segments("/api/x%20y"), (V{"api", "x y"}));
}

TEST(QueryParam, FirstMatchWithEquals) {
  EXPECT_EQ(query_param(with({}, "limit=20&limit=30"), "limit"), "20");
  // A name without "=" counts as absent, while "q=" below is present with an empty value.
  EXPECT_EQ(query_param(with({}, "limit"), "limit"), std::nullopt);
  EXPECT_EQ(query_param(with({}, "force&limit=5"), "force"), std::nullopt);
  EXPECT_EQ(query_param(with({}, "q=a%20b+c"), "q"), "a b+c");
  EXPECT_EQ(query_param(with({}, "q="), "q"), "");
  EXPECT_EQ(query_param(with({}, "Q=1"), "q"), std::nullopt);
  EXPECT_EQ(query_param(with({}, ""), "q"), std::nullopt);
}

TEST(HostCheck, OnlyAddressesLocalhostAndThisMachine) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"192.168.1.20", true},      {"192.168.1.20:38910", true}, {"127.0.0.1:1", true},
      {"[::1]", true},             {"[fe80::1%eth0]:80", true},  {"localhost", true},
      {"LocalHost:38890", true},   {"localhost.", true},         {"mypc", true},
      {"MYPC:80", true},           {"mypc.", true},
      {"evil.example", false},     {"evil.example:38910", false}, {"mypc.evil.example", false},
      {"localhost.evil", false},   {"", false},                  {"[::1", false},
      {"[::1]x", false},           {"1.2.3.4:http", false},      {"2130706433", false},
      {"[nothex]", false},
  };
  // The machine's name is given in mixed case, so the "mypc" and "MYPC" rows also show that case
  // is ignored.
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, "MyPC"), c.ok) << c.host;
  EXPECT_FALSE(host_allowed("anything", ""));
}

}  // namespace
}  // namespace tavix::http
