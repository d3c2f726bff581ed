#include "util/base64.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

struct Case {
  const char* input;
  std::optional<std::string> want;
};

TEST(Base64, DecodesTheTable) {
  using S = std::string;
  const Case cases[] = {
      {"", S{}},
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
      {"=garbage", S{}},
      // Non-ASCII bytes fail.
      {"TWF\xc3\xa9", std::nullopt},
      {"+/+/", S{"\xfb\xff\xbf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(base64_decode(c.input), c.want);
  }
}

TEST(Base64, DecodesEveryByteValueWithLineBreaks) {
  // 256 byte values encoded with a line break every 76 symbols, as MIME writes it.
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(i));
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  for (size_t i = 0; i < raw.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
    size_t left = raw.size() - i;
    if (left > 1) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (left > 2) v |= static_cast<unsigned char>(raw[i + 2]);
    enc += kAlphabet[(v >> 18) & 63];
    enc += kAlphabet[(v >> 12) & 63];
    enc += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    enc += left > 2 ? kAlphabet[v & 63] : '=';
  }
  std::string wrapped;
  for (size_t i = 0; i < enc.size(); i += 76) wrapped += enc.substr(i, 76) + "\r\n";
  EXPECT_EQ(base64_decode(wrapped), raw);
}

}  // namespace
}  // namespace tavix
