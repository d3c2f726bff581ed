// The version rule, the update request's address and the answer's offer.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "records/prefs.h"
#include "updater/release.h"

namespace tavix::updater {
namespace {

TEST(VersionRule, NumbersAndComparison) {
  // The text is split at dots and the digits that begin a part count, so "3-beta" gives 3. A part
  // without leading digits ends the list: "v1.2.3" gives nothing, not {2, 3}.
  EXPECT_EQ(version_numbers("1.2.3.beta"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(version_numbers("3-beta.4"), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(version_numbers("v1.2.3").empty());
  EXPECT_TRUE(version_numbers("").empty());
  // The first number is beyond 18446744073709551615, the largest 64-bit value. It counts as 0
  // instead of wrapping round, and the part after it is still read.
  EXPECT_EQ(version_numbers("99999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
  struct Row {
    const char* release;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 10 is above 9, and a missing part counts as 0, which makes 1.2
  // and 1.2.0 equal. A suffix is ignored, so 2.0-rc1 is not newer than 2.0.
  for (Row r : {Row{"0.10.0", "0.9.9", true}, Row{"1.2", "1.2.0", false}, Row{"1.2.0", "1.2", false},
                Row{"v9.0", "0.1", false}, Row{"2.0-rc1", "1.9", true}, Row{"2.0-rc1", "2.0", false},
                Row{"0.3.8", "0.3.7", true}, Row{"0.3.7", "0.3.8", false}, Row{"18446744073709551615", "1", true},
                Row{"1.0.1", "1", true}, Row{"", "0.0.1", false}})
    EXPECT_EQ(is_newer_release(r.release, r.current), r.newer) << r.release << " vs " << r.current;
}

TEST(UpdateRequest, ServerAndParameters) {
  const std::string site = "http://127.0.0.1:9/site";
  // Blanks around the address and slashes at its end are removed. If nothing is left, as with
  // "///" below, the product site is used.
  EXPECT_EQ(update_server("  https://u.example.com///  ", site), "https://u.example.com");
  EXPECT_EQ(update_server("", site), site);
  EXPECT_EQ(update_server(" \t ", site), site);
  EXPECT_EQ(update_server("///", site), site);
  EXPECT_EQ(update_server(kProductSiteUrl, kProductSiteUrl), kProductSiteUrl);
  // The stored default follows the site the program was given.
  EXPECT_EQ(update_server(kProductSiteUrl, site), site);
  EXPECT_EQ(update_request_url("https://u.example.com", "0.3.14", false),
            "https://u.example.com/api/update?current=0.3.14&channel=stable&lang=zh");
  // Each byte outside the unreserved set is escaped: the blank becomes %20, the plus %2B, and the
  // é its two UTF-8 bytes C3 A9, while ~ stays. The last argument selects lang=en.
  EXPECT_EQ(update_request_url("https://u", "1.0 beta+é~", true),
            "https://u/api/update?current=1.0%20beta%2B%C3%A9~&channel=stable&lang=en");
}

TEST(UpdateAnswer, OfferRules) {
  auto read = [](const char* body) { return read_update_answer(body, "0.3.7"); };
  // Newer but without an url: nothing offered, the latest kept.
  auto no_url = read(R"({"update":{"version":"0.3.8","url":""},"latest":"0.3.8"})");
  ASSERT_TRUE(no_url.ok());
  // An answer can be valid and still offer nothing, so ok() and offer are checked separately.
  EXPECT_FALSE(no_url->offer);
  EXPECT_EQ(no_url->latest, "0.3.8");
  // Not newer: nothing offered; a missing latest is "".
  auto same = read(R"({"update":{"version":"0.3.7","url":"https://x/i"}})");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->offer);
  EXPECT_EQ(same->latest, "");
  auto offer = read(R"({"update":{"version":"0.3.8","url":"https://x/i","size":5,"sha256":"AB"},"latest":"0.4"})");
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(offer->offer);
  EXPECT_EQ(offer->offer->size, 5u);
  // latest is taken from its own field and may differ from the offered version, here 0.4 beside
  // 0.3.8.
  EXPECT_EQ(offer->latest, "0.4");
  // null counts as absent and unknown keys are ignored, so an answer may have any of these forms
  // without being an error.
  for (const char* valid : {"{}", R"({"update":null,"latest":null})", R"({"other":1})"}) {
    auto r = read(valid);
    ASSERT_TRUE(r.ok()) << valid;
    EXPECT_FALSE(r->offer);
  }
  // In turn: a wrong type, no JSON at all, a repeated key, a byte order mark and text after the
  // end. Reading is strict, so none of them passes as an empty answer.
  for (const char* invalid : {R"({"latest":3})", "<html>404</html>", R"({"latest":"a","latest":"b"})",
                              "\xEF\xBB\xBF{}", "{} x"}) {
    auto r = read(invalid);
    ASSERT_FALSE(r.ok()) << invalid;
    EXPECT_EQ(r.error().rfind("服务器返回的不是有效 JSON：", 0), 0u) << r.error();
  }
}

TEST(DownloadChecks, VersionsAndAddresses) {
  // The version becomes part of a file name, so 64 characters is the longest accepted; 65,
  // separators, blanks and the dot names below are refused.
  for (std::string ok : {std::string("0.3.8"), std::string("1.0-rc_1"), std::string("a"), std::string(64, '9')})
    EXPECT_TRUE(usable_file_version(ok)) << ok;
  for (std::string bad : {std::string("../x"), std::string("."), std::string(".."), std::string(""),
                          std::string(65, '1'), std::string("1/2"), std::string("1 2"), std::string("1\\2")})
    EXPECT_FALSE(usable_file_version(bad)) << bad;
  // The scheme may be in any case, but a host must follow it and blanks are refused.
  for (const char* ok : {"http://h/x", "https://h:8/x?y", "HTTPS://H/x"}) EXPECT_TRUE(is_web_url(ok)) << ok;
  for (const char* bad : {"-Kcfg", "file:///etc/passwd", "ftp://h/x", "http://", "https:///x", "http://h/a b", ""})
    EXPECT_FALSE(is_web_url(bad)) << bad;
  EXPECT_FALSE(is_https_url("http://h/x"));
  EXPECT_TRUE(is_https_url("https://h/x"));
  EXPECT_TRUE(same_hash("ABCdef", "abcDEF"));
  EXPECT_FALSE(same_hash("abc", "abcd"));
  EXPECT_EQ(hash_mismatch_text("0123456789abcdef", "fedcba98"), "校验失败（期望 01234567…，实际 fedcba98…）");
  // Each hash is cut to eight characters; a shorter one is shown whole.
  EXPECT_EQ(hash_mismatch_text("abc", "fedcba9876"), "校验失败（期望 abc…，实际 fedcba98…）");
  EXPECT_EQ(installer_name("9.9.9"), "TavixDock-9.9.9-setup");
}

}  // namespace
}  // namespace tavix::updater
