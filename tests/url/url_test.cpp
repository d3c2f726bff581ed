// What the reference table cannot show: the failure reasons callers print,
// the setters, text that is not valid UTF-8, and the small helpers.
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"

namespace tavix::url {
namespace {

// Feeds literal addresses to the parser and compares the exact error text or the resulting fields.
// The tests mostly get their starting Url from must_parse and then read its fields, call setters
// on it or pass it as a base. Setter tests also compare href, since a changed part has to show up
// in the written-out address. A parse failure in the helper is recorded without ending the test:
// an ASSERT cannot be used in a function that returns a value, so an empty Url is handed back and
// later checks run on that.
Url must_parse(std::string_view s) {
  auto r = parse(s);
  EXPECT_TRUE(r.ok()) << s << ": " << r.error();
  return r.ok() ? *r : Url{};
}

TEST(UrlReasons, EachFailureNamesItsCause) {
  // A null base means the input is parsed alone; reason must equal the error text exactly, so
  // rewording a message breaks this table.
  struct Case {
    const char* input;
    const char* base;
    const char* reason;
  };
  const Case cases[] = {
      {"", nullptr, "relative URL without a base"},
      {"example.com", nullptr, "relative URL without a base"},
      {"/path", nullptr, "relative URL without a base"},
      {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
      {"https://", nullptr, "empty host"},
      {"https://?x", nullptr, "empty host"},
      {"https://user@/", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"https://\xC2\xAD/", nullptr, "empty host"},  // a soft hyphen maps to nothing
      {"https://example.com:65536/", nullptr, "invalid port number"},
      {"https://example.com:8o/", nullptr, "invalid port number"},
      {"https://example.com:-1/", nullptr, "invalid port number"},
      {"sc://host:99999/", nullptr, "invalid port number"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
      {"http://4294967296/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.09/", nullptr, "invalid IPv4 address"},
      {"http://foo.0x1/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://[::256.0.0.1]/", nullptr, "invalid IPv6 address"},
      {"sc://[::1/", nullptr, "invalid IPv6 address"},
      {"https://exa mple.com/", nullptr, "invalid domain character"},
      {"https://exa%20mple.com/", nullptr, "invalid domain character"},
      {"https://exa%mple.com/", nullptr, "invalid domain character"},
      {"https://a<b/", nullptr, "invalid domain character"},
      {"https://\xC3\xBC b.com/", nullptr, "invalid domain character"},
      {"https://a\xEF\xBC\x9A" "b.com/", nullptr, "invalid domain character"},  // fullwidth colon
      {"sc://ex ample/", nullptr, "invalid domain character"},
      {"https://a\xE2\x80\x8D" "b.com/", nullptr, "invalid international domain name"},  // ZWJ
      {"https://xn--a/", nullptr, "invalid international domain name"},
      {"https://\xFF.com/", nullptr, "invalid international domain name"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url base;
    if (c.base) base = must_parse(c.base);
    auto r = parse(c.input, c.base ? &base : nullptr);
    // Stops here when the parse succeeds, because error() below is meant for a failed result.
    ASSERT_FALSE(r.ok()) << r->href;
    EXPECT_EQ(r.error(), c.reason);
  }
}

TEST(UrlText, IllFormedUtf8IsReplacedNotPassedOn) {
  // Each bad sequence becomes U+FFFD and is then escaped like any other
  // non-ASCII character, so the result is plain ASCII.
  Url u = must_parse("https://example.com/a\xFF" "b?\xC3(#\xE2\x82");
  // One FF byte gives one U+FFFD, which is EF BF BD in UTF-8. In the query, C3 expects a
  // continuation byte, so it alone is replaced and the "(" after it survives. In the fragment, E2
  // 82 is the valid start of a three-byte sequence, so both bytes together become a single
  // replacement.
  EXPECT_EQ(u.pathname, "/a%EF%BF%BDb");
  EXPECT_EQ(u.search, "?%EF%BF%BD(");
  EXPECT_EQ(u.hash, "#%EF%BF%BD");
  // Surrogates written in UTF-8 and overlong forms are ill-formed too; as in
  // a browser's decoder, every byte that cannot continue a sequence counts.
  EXPECT_EQ(must_parse("sc:\xED\xA0\x80|\xC0\xAF").pathname,
            "%EF%BF%BD%EF%BF%BD%EF%BF%BD|%EF%BF%BD%EF%BF%BD");
  // A sequence cut off by the end of the input.
  EXPECT_EQ(must_parse("https://h/\xF0\x9F\x98").pathname, "/%EF%BF%BD");
}

TEST(UrlText, EmbeddedNulIsEscapedNotATerminator) {
  // The explicit length of 13 counts the NUL; built from the bare literal, the view would end at
  // "a".
  Url u = must_parse(std::string_view("https://h/a\0b", 13));
  EXPECT_EQ(u.pathname, "/a%00b");
  // The same byte inside a host is refused rather than escaped.
  EXPECT_FALSE(parse(std::string_view("https://h\0x/", 12)).ok());
}

TEST(UrlSetters, Hostname) {
  Url u = must_parse("http://0.0.0.0:8080/app?x=1#top");
  ASSERT_TRUE(u.set_hostname("127.0.0.1").ok());
  EXPECT_EQ(u.href, "http://127.0.0.1:8080/app?x=1#top");
  ASSERT_TRUE(u.set_hostname("[0:0::1]").ok());
  // The setter stores the normalized form: the zero groups collapse to "::", and port 8080 stays.
  EXPECT_EQ(u.hostname, "[::1]");
  EXPECT_EQ(u.host, "[::1]:8080");
  ASSERT_TRUE(u.set_hostname("b\xC3\xBC" "cher.de").ok());
  EXPECT_EQ(u.hostname, "xn--bcher-kva.de");

  // A copy, so that a refused setter which had already changed part of the address would be
  // noticed.
  const std::string before = u.href;
  for (const char* refused : {"", "a b", "a:1", "[::1", "1.2.3.4.5"}) {
    EXPECT_FALSE(u.set_hostname(refused).ok()) << refused;
    EXPECT_EQ(u.href, before) << refused;
  }

  Url opaque = must_parse("mailto:a@b");
  EXPECT_FALSE(opaque.set_hostname("h").ok());
  EXPECT_EQ(opaque.href, "mailto:a@b");

  // For the file scheme, "localhost" is stored as an empty host, hence the three slashes.
  Url file = must_parse("file://server/share");
  ASSERT_TRUE(file.set_hostname("localhost").ok());
  EXPECT_EQ(file.href, "file:///share");
}

TEST(UrlSetters, PathQueryAndFragment) {
  // The icon fallback: same origin and credentials, a fixed path, no query.
  Url u = must_parse("https://u:p@example.com:8443/deep/page?x=1#y");
  ASSERT_TRUE(u.set_pathname("/favicon.ico").ok());
  u.set_search("");
  u.set_hash("");
  EXPECT_EQ(u.href, "https://u:p@example.com:8443/favicon.ico");

  // The missing leading slash is added, ".." removes "a b", and the backslash counts as a
  // separator under https, which leaves /c/d.
  ASSERT_TRUE(u.set_pathname("a b/../c\\d").ok());
  EXPECT_EQ(u.pathname, "/c/d");
  // A leading "?" is accepted and not doubled. The apostrophe becomes %27 because https is a
  // special scheme; the fragment below is set without its "#".
  u.set_search("?q=a b'");
  EXPECT_EQ(u.search, "?q=a%20b%27");
  u.set_hash("x y");
  EXPECT_EQ(u.hash, "#x%20y");
  EXPECT_EQ(u.href, "https://u:p@example.com:8443/c/d?q=a%20b%27#x%20y");
  u.set_search("?");  // an empty query stays, written as a bare "?"
  // search reads the same for an empty query and for none, so only href tells them apart.
  EXPECT_EQ(u.search, "");
  EXPECT_EQ(u.href, "https://u:p@example.com:8443/c/d?#x%20y");

  Url opaque = must_parse("mailto:a@b");
  EXPECT_FALSE(opaque.set_pathname("/x").ok());
  EXPECT_EQ(opaque.href, "mailto:a@b");
}

TEST(UrlHelpers, PortsSchemesAndOrigins) {
  EXPECT_EQ(must_parse("https://x/").port_or_default(), 443);
  EXPECT_EQ(must_parse("http://x:8080/").port_or_default(), 8080);
  EXPECT_EQ(must_parse("ws://x/").port_or_default(), 80);
  EXPECT_EQ(must_parse("ftp://x/").port_or_default(), 21);
  // A scheme without a known default yields no port, while an explicit one, as in the next line,
  // is still returned.
  EXPECT_EQ(must_parse("sc://x/").port_or_default(), std::nullopt);
  EXPECT_EQ(must_parse("sc://x:7/").port_or_default(), 7);
  EXPECT_EQ(must_parse("file:///x").port_or_default(), std::nullopt);

  Url f = must_parse("file:///x");
  EXPECT_TRUE(f.has_host());
  EXPECT_EQ(f.scheme(), "file");
  Url m = must_parse("MAILTO:x");
  EXPECT_EQ(m.scheme(), "mailto");
  EXPECT_FALSE(m.has_host());
  EXPECT_TRUE(m.rec.opaque_path);
  EXPECT_EQ(m.origin(), "null");
}

TEST(UrlHelpers, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b%2F%2f"), "a b//");
  EXPECT_EQ(percent_decode("%E4%B8%AD"), "\xE4\xB8\xAD");
  EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");  // incomplete escapes stay
  EXPECT_EQ(percent_decode("%41%"), "A%");
  // Built with a length, since a "\0" literal would convert to an empty string and hide a lost
  // byte.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(UrlBase, ResolvingKeepsTheBaseIntact) {
  Url base = must_parse("https://u:p@example.com:81/a/b?q#f");
  const std::string before = base.href;
  auto r = parse("../c?d", &base);
  ASSERT_TRUE(r.ok());
  // Resolving drops the last segment "b", then ".." removes "a", giving /c. Credentials and port
  // come from the base; its query is replaced and its fragment dropped.
  EXPECT_EQ(r->href, "https://u:p@example.com:81/c?d");
  EXPECT_EQ(base.href, before);
  // A base whose path is opaque takes only a fragment.
  Url mail = must_parse("mailto:a@b?s");
  auto frag = parse("#x", &mail);
  ASSERT_TRUE(frag.ok());
  // The base's query survives here, because a reference holding only a fragment changes nothing
  // else.
  EXPECT_EQ(frag->href, "mailto:a@b?s#x");
}

}  // namespace
}  // namespace tavix::url
