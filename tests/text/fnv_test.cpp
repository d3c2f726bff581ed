#include <gtest/gtest.h>

#include <string>

#include "text/fnv.h"

namespace tavix::text {
namespace {

// The published FNV-1a 64 values, plus bytes above 0x7f: a char that is
// signed must still mix as its unsigned byte, or every name with a non-ASCII
// letter would hash differently from the files already on disk.
TEST(Fnv1a64, KnownVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      {"chongo was here!\n", "46810940eff5f915"},
      {std::string(1, '\0'), "af63bd4c8601b7df"},
      {"\xff", "af64724c8602eb6e"},
      {"\x80" "abc", "2c2f36aa16629871"},
      {"\xc3\xa9", "0ac21707b7181e01"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hex64(fnv1a64(in)), want) << in;
  static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cull);
}

TEST(Fnv1a64, ContinuingEqualsHashingTheJoinedBytes) {
  const std::string a = "text", b = std::string(1, '\0') + "abc\xe4\xb8\xad";
  EXPECT_EQ(fnv1a64(b, fnv1a64(a)), fnv1a64(a + b));
  EXPECT_EQ(fnv1a64("", fnv1a64(a)), fnv1a64(a));
}

TEST(Hex64, SixteenLowerCaseDigitsZeroPadded) {
  EXPECT_EQ(hex64(0), "0000000000000000");
  EXPECT_EQ(hex64(1), "0000000000000001");
  EXPECT_EQ(hex64(0xABCDEF0123456789ull), "abcdef0123456789");
  EXPECT_EQ(hex64(~0ull), "ffffffffffffffff");
}

}  // namespace
}  // namespace tavix::text
