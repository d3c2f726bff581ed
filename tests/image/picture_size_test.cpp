/*
 * Feeds picture_size small byte strings whose headers claim a size and compares its answer with
 * the claim. One table holds whole, cut and altered headers, where an expected answer without a
 * value means that no size can be told. A second test walks through the prefixes of six such
 * headers, ignores the answers and looks only for reads past the end.
 */
#include "image/picture_size.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/picture_bombs.h"

namespace tavix::image {
namespace {
using namespace tavix::testing;

struct Case {
  const char* what;
  std::string bytes;
  std::optional<PictureSize> size;
};

TEST(PictureSize, WhatHeadersClaim) {
  const std::string gif_bomb = gif_claiming(12000, 12000);
  ASSERT_EQ(gif_bomb.size(), 35u);
  const std::string png = png_claiming(300, 200);
  // The cuts follow the formats' layouts. A GIF's signature takes 6 bytes and its screen
  // descriptor 7, so 13 bytes suffice, while 10 hold width and height but not the whole descriptor
  // and give nothing. Lossless WebP stores each side less one in 14 bits: 99 and 49 mean 100 by
  // 50. The icon cut at 30 bytes has lost its PNG's size, so the entry's own 16 by 16 counts.
  const Case cases[] = {
      {"gif bomb", gif_bomb, PictureSize{12000, 12000}},
      {"gif frame past its screen", gif_frame_past_screen(30000, 2000, 8), PictureSize{32000, 16}},
      {"gif cut after its screen", gif_bomb.substr(0, 13), PictureSize{12000, 12000}},
      {"gif cut inside its screen", gif_bomb.substr(0, 10), std::nullopt},
      {"png", png, PictureSize{300, 200}},
      {"png bomb", png_claiming(16000, 16000), PictureSize{16000, 16000}},
      {"png cut in its IHDR", png.substr(0, 20), std::nullopt},
      {"png with another first chunk", png.substr(0, 12) + "IDAT" + png.substr(16), std::nullopt},
      {"bmp", bmp_claiming(64, 32), PictureSize{64, 32}},
      {"bmp top-down", bmp_claiming(5000, -7000), PictureSize{5000, 7000}},
      {"bmp cut", bmp_claiming(64, 32).substr(0, 20), std::nullopt},
      {"jpeg", jpeg_claiming(640, 480), PictureSize{640, 480}},
      {"jpeg bomb", jpeg_claiming(65000, 65000), PictureSize{65000, 65000}},
      {"jpeg cut before its frame", jpeg_claiming(640, 480).substr(0, 12), std::nullopt},
      {"jpeg scan before a frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::nullopt},
      {"webp extended", webp_claiming(16384, 16384), PictureSize{16384, 16384}},
      {"webp lossless", "RIFF" + le32(0) + "WEBPVP8L" + le32(5) + "\x2F" + le32(99 | 49u << 14), PictureSize{100, 50}},
      {"webp lossy", "RIFF" + le32(0) + "WEBPVP8 " + le32(10) + std::string("\x00\x00\x00\x9D\x01\x2A", 6) + le16(2000) +
                         le16(1000), PictureSize{2000, 1000}},
      {"ico with a large png inside", ico_with_png(12000, 12000), PictureSize{12000, 12000}},
      {"ico of 16 px", ico_with_png(16, 16), PictureSize{16, 16}},
      {"ico entry pointing outside", ico_with_png(9000, 9000).substr(0, 30), PictureSize{16, 16}},
      {"svg", "<svg width='100000'/>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(picture_size(c.bytes), c.size) << c.what;
}

// Every cut of a real header ends inside the buffer (run under ASan too).
TEST(PictureSize, EveryPrefixIsReadSafely) {
  for (const std::string& b : {gif_claiming(12000, 12000), png_claiming(1, 1), bmp_claiming(2, 2),
                               jpeg_claiming(3, 3), webp_claiming(4, 4), ico_with_png(5, 5)})
    for (std::size_t n = 0; n <= b.size(); ++n) {
      // A buffer of exactly n bytes of its own, so a read past it is caught.
      auto cut = std::make_unique<char[]>(n ? n : 1);
      // The source string keeps a terminator after its last byte, which would hide a read one byte
      // too far. For n = 0 one byte is allocated, but the view stays empty.
      std::copy_n(b.data(), n, cut.get());
      (void)picture_size(std::string_view(cut.get(), n));
    }
}

}  // namespace
}  // namespace tavix::image
