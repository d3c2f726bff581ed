/*
 * Pins down the exact results of the list-splitting, ASCII-case, number and base64 helpers,
 * largely through tables of inputs and expected outcomes. The table loops stream their input into
 * the assertion, so a failing row names itself. The base64 tests first send the encoder's output
 * back through the decoder under both rules. They then take the rules separately: what the strict
 * one refuses and with which message, and what the lenient one still decodes.
 */
#include <gtest/gtest.h>

#include "text/ascii.h"
#include "text/base64.h"
#include "text/split.h"

namespace tavix::text {
namespace {

using Strings = std::vector<std::string_view>;

TEST(CommaList, TrimsAndDropsBlanks) {
  struct Case {
    std::string_view in;
    Strings want;
  };
  // Order and duplicates are kept, so "a" may come back twice. \xE3\x80\x80 is the UTF-8 form of
  // U+3000 and \xC2\xA0 of the no-break space: trimming goes beyond ASCII blanks, while the blank
  // inside "x y" stays.
  const Case cases[] = {
      {"", {}},
      {" , ,,", {}},
      {"a", {"a"}},
      {" a , b,c ", {"a", "b", "c"}},
      {"a,,b, \xE3\x80\x80 ,a", {"a", "b", "a"}},
      {"\xC2\xA0x y\t,z", {"x y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(comma_list(c.in), c.want) << c.in;

  Strings parts;
  // The plain splitter neither trims nor drops: three separators give four parts, the first and
  // last of them empty.
  for_each_part(";a; b;", ';', [&](std::string_view p) { parts.push_back(p); });
  EXPECT_EQ(parts, (Strings{"", "a", " b", ""}));
}

// Panel labels in a preference list: whole parts only, as written.
TEST(CommaList, HasMatchesTrimmedPartsExactly) {
  EXPECT_TRUE(comma_list_has("vault, ,search", "search"));
  EXPECT_TRUE(comma_list_has(" search ", "search"));
  EXPECT_FALSE(comma_list_has("searchbar", "search"));
  EXPECT_FALSE(comma_list_has("Search", "search"));
  EXPECT_FALSE(comma_list_has("", "search"));
}

TEST(Ascii, CaseAndNumbers) {
  EXPECT_EQ(ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(ascii_upper("get\xC3\xA9"), "GET\xC3\xA9");
  EXPECT_TRUE(iequals_ascii("Cache-Control", "cache-control"));
  // These are é and É in UTF-8. Only ASCII letters are folded, so they stay different.
  EXPECT_FALSE(iequals_ascii("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(iequals_ascii("abc", "ab"));
  EXPECT_TRUE(starts_with_ascii_nocase("DATA:image/png", "data:image/"));
  EXPECT_FALSE(starts_with_ascii_nocase("dat", "data:"));
  EXPECT_TRUE(ends_with_ascii_nocase("C:/x/App.ICO", ".ico"));

  struct Case {
    std::string_view in;
    bool ok;
    unsigned long long v;
  };
  // 18446744073709551615 is 2^64 - 1; one more has to fail instead of wrapping to 0. One leading
  // plus is accepted, but only with digits after it.
  const Case cases[] = {
      {"0", true, 0}, {"+42", true, 42}, {"18446744073709551615", true, ~0ULL},
      {"18446744073709551616", false, 0}, {"", false, 0}, {"+", false, 0}, {"-1", false, 0},
      {"1x", false, 0}, {"++1", false, 0}, {" 1", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 7, a value no row expects, so the "0" row cannot pass with an output that was left
    // untouched.
    unsigned long long v = 7;
    EXPECT_EQ(parse_u64(c.in, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.in;
    }
  }
}

// A byte buffer of another type than std::string, as secrets use.
using Bytes = std::vector<unsigned char>;

TEST(Base64, RoundTripsEveryLength) {
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(255 - i));
  // Covers the three possible remainders: 255 bytes fill whole groups, 256 leave one byte over.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 255, 256}) {
    std::string enc = base64_encode(raw.substr(0, n));
    // Four symbols for each started group of three bytes: n = 4 gives (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(enc.size(), (n + 2) / 3 * 4);
    for (auto rule : {Base64Rule::Canonical, Base64Rule::Lenient}) {
      auto as_string = base64_decode<std::string>(enc, rule);
      ASSERT_TRUE(as_string.ok()) << n;
      EXPECT_EQ(*as_string, raw.substr(0, n));
      auto as_bytes = base64_decode<Bytes>(enc, rule);
      ASSERT_TRUE(as_bytes.ok()) << n;
      EXPECT_EQ(*as_bytes, Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("foo\xff"), "Zm9v/w==");
  const unsigned char fo[] = {'f', 'o'};
  EXPECT_EQ(base64_encode(fo, 2), "Zm8=");
}

TEST(Base64, CanonicalRefusesAllButOneSpelling) {
  struct Case {
    std::string_view in;
    const char* error;
  };
  // The length is judged first: "Zm\r\n8=" has six characters and fails there, before its line
  // break matters. For the trailing bits, "h" is 33 (100001) and one byte needs only its top two
  // bits, so the low four must be zero, as in "g" (100000).
  const Case cases[] = {
      {"Zm8", "invalid base64 length"},
      {"Zm8==", "invalid base64 length"},
      {"Zg=", "invalid base64 length"},
      {"Zm\r\n8=", "invalid base64 length"},
      {"Zm 8", "invalid base64 character"},
      {"Zm-_", "invalid base64 character"},
      {"Zm\xC3\xA9", "invalid base64 character"},
      {"Z===", "invalid base64 padding"},
      {"Zg=A", "invalid base64 padding"},
      {"Zm8=Zm8=", "invalid base64 padding"},
      {"====", "invalid base64 padding"},
      {"Zh==", "invalid base64 trailing bits"},
      {"Zm9=", "invalid base64 trailing bits"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode<Bytes>(c.in, Base64Rule::Canonical);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(Base64, LenientDecodesWhatPagesSend) {
  using S = std::optional<std::string>;
  // nullopt means refused; S{""} is a successful decode to nothing.
  struct Case {
    std::string_view in;
    S want;
  };
  const Case cases[] = {
      {"", S{""}},
      {"TWFu", S{"Man"}},
      // Two symbols of a last group: one byte, with or without padding.
      {"TWE", S{"Ma"}},
      {"TWE=", S{"Ma"}},
      {"TQ", S{"M"}},
      {"TQ==", S{"M"}},
      {"TWFuTQ==", S{"ManM"}},
      // Leftover low bits of the last symbol are dropped, whatever they are.
      {"TR", S{"M"}},
      {"TWF", S{"Ma"}},
      // A group cut after one symbol fails, padded or not.
      {"T", std::nullopt},
      {"T=", std::nullopt},
      {"TWFuT", std::nullopt},
      {"TWFuT===", std::nullopt},
      // Line breaks are skipped anywhere, also inside a group.
      {"TW\r\nFu", S{"Man"}},
      {"\nTWFu\n", S{"Man"}},
      {"T\rW\nF\r\nu", S{"Man"}},
      // Blanks, tabs and the URL-safe symbols fail.
      {"TW Fu", std::nullopt},
      {"TW\tFu", std::nullopt},
      {"-_-_", std::nullopt},
      {"TWF-", std::nullopt},
      {"TWF_", std::nullopt},
      // Nothing after the first "=" is looked at.
      {"TQ==!!not base64 at all", S{"M"}},
      {"TWFu=\xff\x01", S{"Man"}},
      {"=garbage", S{""}},
      // Non-ASCII bytes fail.
      {"TWF\xc3\xa9", std::nullopt},
      {"+/+/", S{"\xfb\xff\xbf"}},
  };
  for (const auto& c : cases) {
    auto r = base64_decode<std::string>(c.in, Base64Rule::Lenient);
    EXPECT_EQ(r.ok() ? S{*r} : std::nullopt, c.want) << c.in;
  }
}

TEST(Base64, LenientDecodesMimeLineBreaks) {
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(i));
  std::string enc = base64_encode(raw), wrapped;
  // 256 bytes become 344 symbols: four lines of 76 and one of 40, each with a line break, the last
  // included.
  for (std::size_t i = 0; i < enc.size(); i += 76) wrapped += enc.substr(i, 76) + "\r\n";
  auto r = base64_decode<std::string>(wrapped, Base64Rule::Lenient);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, raw);
}

}  // namespace
}  // namespace tavix::text
