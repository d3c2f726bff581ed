/*
 * Checks bmp_file on a two-pixel picture, first byte for byte against a stored file, then field by
 * field so that a mismatch points at the field.
 */
#include "image/bmp_file.h"
#include "support/source_paths.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace tavix::image {
namespace {

std::string golden(const char* name) {
  std::ifstream f(tavix::testing::fixtures_dir() + "/image/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::uint32_t u32_at(const std::string& b, size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
  return v;
}

TEST(BmpFile, TwoByOneMatchesTheGoldenFile) {
  std::string file = bmp_file(2, 1, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(file.size(), 130u);
  EXPECT_EQ(file, golden("bmp_2x1.bmp"));
  EXPECT_EQ(u32_at(file, 2), 130u);
  // Read back as signed: the height of 1 is stored as -1, which marks rows running from the top
  // down.
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(file, 22)), -1);
  EXPECT_EQ(u32_at(file, 34), 8u);
  EXPECT_EQ(u32_at(file, 70), 0x57696E20u);
}

}  // namespace
}  // namespace tavix::image
