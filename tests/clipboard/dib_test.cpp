/*
 * Checks how packed DIBs are parsed, converted to top-down BGRA, accepted from the clip editor and
 * reduced to thumbnails. The inputs are built in memory by the DIB builder, and parse_dib's result
 * is passed on to the conversion and thumbnail calls together with the same bytes. Tables cover
 * limits and layouts by name, so a failing row can be told from its trace. The last part compares
 * dib_thumbnail with a slow, plain scaler written here.
 */
#include "clipboard/dib.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "clipboard/dib_builder.h"

namespace tavix::clipboard {
namespace {
using testing::dib_header;
using testing::put32;

// pixel_offset and top_down are compared only when parses is true, so rejected rows leave them at
// their defaults.
struct ParseCase {
  const char* name;
  std::string dib;
  bool parses;
  std::uint64_t pixel_offset = 0;
  bool top_down = false;
};

// A 40-byte header with compression 3 is followed by three 4-byte masks, so pixels start at 40 +
// 12 = 52. One 32-bit pixel makes 56 bytes the full size.
std::string masks_after_40(size_t total) {
  std::string b = dib_header(40, 1, 1, 32, 3, total);
  put32(b, 40, 0x00FF0000);
  put32(b, 44, 0x0000FF00);
  put32(b, 48, 0x000000FF);
  // put32 grows a short buffer: with total 51, the write at 48 extends it to 52. This cuts it
  // back, leaving the last mask one byte short.
  b.resize(total, '\0');
  return b;
}

// The header already holds its masks from offset 40. Some DIBs repeat the three after the header,
// which moves the pixels from 124 to 124 + 12 = 136. Both variants are 140 bytes long, so the
// length cannot tell them apart and the bytes at 124 must.
std::string v5_masks(bool repeated) {
  std::string b = dib_header(124, 1, 1, 32, 3, 140);
  put32(b, 40, 0x00FF0000);
  put32(b, 44, 0x0000FF00);
  put32(b, 48, 0x000000FF);
  put32(b, 52, 0xFF000000);
  if (repeated) {
    put32(b, 124, 0x00FF0000);
    put32(b, 128, 0x0000FF00);
    put32(b, 132, 0x000000FF);
  }
  return b;
}

// The sides are limited to 16384, and the rows for 16385 carry enough pixel bytes, so the limit
// itself must reject them. INT_MIN has no positive counterpart in 32 bits, so it cannot be turned
// into a row count. For 8 bits, 0 colours used means 256: 40 + 256 x 4 = 1064 is the pixel offset,
// and a 4-byte row makes 1068.
TEST(ParseDib, TableOfLayouts) {
  const ParseCase cases[] = {
      {"39 bytes", std::string(39, '\0'), false},
      {"header 41 with bit fields", dib_header(41, 1, 1, 32, 3, 200), false},
      {"header 52 with bit fields", dib_header(52, 1, 1, 32, 3, 200), false},
      {"40 + masks, 51 bytes", masks_after_40(51), false},
      {"40 + masks, all there", masks_after_40(56), true, 52},
      {"width 0", dib_header(40, 0, 1, 32, 0, 100), false},
      {"width negative", dib_header(40, -1, 1, 32, 0, 100), false},
      {"height 0", dib_header(40, 1, 0, 32, 0, 100), false},
      {"height INT_MIN", dib_header(40, 1, INT_MIN, 32, 0, 100), false},
      {"width 16384", dib_header(40, 16384, 1, 32, 0, 40 + 16384 * 4), true, 40},
      {"width 16385", dib_header(40, 16385, 1, 32, 0, 40 + 16385 * 4), false},
      {"height -16384", dib_header(40, 1, -16384, 32, 0, 40 + 16384 * 4), true, 40, true},
      {"height 16385", dib_header(40, 1, 16385, 32, 0, 40 + 16385 * 4), false},
      {"124 with repeated masks", v5_masks(true), true, 136},
      {"124 without repetition", v5_masks(false), true, 124},
      {"8 bits, colours used 0", dib_header(40, 1, 1, 8, 0, 1068), true, 1064},
      {"8 bits, a row short", dib_header(40, 1, 1, 8, 0, 1067), false},
      {"header larger than the bytes", dib_header(200, 1, 1, 32, 0, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = parse_dib(c.dib);
    ASSERT_EQ(info.has_value(), c.parses);
    if (!info) continue;
    EXPECT_EQ(info->pixel_offset, c.pixel_offset);
    EXPECT_EQ(info->top_down, c.top_down);
  }
}

TEST(ParseDib, HugeColoursUsedDoesNotWrap) {
  // 4 x 0xFFFFFFFF palette bytes would wrap a 32-bit offset to a small one.
  std::string b = dib_header(40, 1, 1, 8, 0, 100, 0xFFFFFFFFu);
  // In 32 bits the palette size becomes 0xFFFFFFFC, and adding 40 wraps to 36. The single 4-byte
  // row would then seem to fit into the 100 bytes.
  EXPECT_FALSE(parse_dib(b).has_value());
}

TEST(DibToBgra, BottomUp24BitFlipsRowsAndIsOpaque) {
  std::string b = testing::rgb24_dib(2, 2);
  auto info = parse_dib(b);
  ASSERT_TRUE(info);
  // Two pixels take 6 bytes, and rows are padded to a multiple of 4, giving 8.
  EXPECT_EQ(info->stride, 8u);
  auto px = dib_to_bgra(b, *info);
  ASSERT_TRUE(px);
  // Top row (y 0) first: (x, 0, x), then (x, 1, x + 1); alpha 255.
  const unsigned char want[] = {0, 0, 0, 255, 1, 0, 1, 255, 0, 1, 1, 255, 1, 1, 2, 255};
  // The length is passed explicitly because the pixels contain zero bytes, starting with the
  // first.
  EXPECT_EQ(*px, std::string(reinterpret_cast<const char*>(want), sizeof want));
}

TEST(DibToBgra, AlphaComesOnlyFromAnAlphaMask) {
  struct Case {
    const char* name;
    std::string dib;
    std::optional<unsigned char> alpha;  // none: not converted
  };
  std::string rgb32 = dib_header(40, 1, 1, 32, 0, 44);
  std::string fields = masks_after_40(56);
  // Sets the fourth byte of the pixel at 52. With no alpha mask it must be ignored, so 255 is
  // expected and not 7.
  fields[52 + 3] = 7;
  // The explicit length keeps the final zero byte, which is the alpha value under test.
  std::string with_alpha = testing::edited_dib(1, 1, std::string("\x01\x02\x03\x00", 4));
  std::string odd_alpha_mask = with_alpha;
  put32(odd_alpha_mask, 52, 0x1);
  // The pixel follows the 108-byte header. The mask 0x1 would select a bit of the first byte, yet
  // the fourth byte, 9, is expected as alpha.
  odd_alpha_mask[108 + 3] = 9;
  std::string rgb565 = masks_after_40(56);
  put32(rgb565, 40, 0xF800);
  put32(rgb565, 44, 0x07E0);
  put32(rgb565, 48, 0x001F);
  const Case cases[] = {
      {"32-bit BI_RGB, fourth byte 0", rgb32, 255},
      {"bit fields without alpha mask", fields, 255},
      {"bit fields with alpha mask", with_alpha, 0},
      {"any alpha mask takes the fourth byte", odd_alpha_mask, 9},
      {"other masks", rgb565, std::nullopt},
      {"8-bit palette", testing::pal8_dib(1, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = parse_dib(c.dib);
    // Layouts that cannot be converted must still parse; the refusal belongs to dib_to_bgra.
    ASSERT_TRUE(info);
    auto px = dib_to_bgra(c.dib, *info);
    ASSERT_EQ(px.has_value(), c.alpha.has_value());
    if (px) {
      EXPECT_EQ(static_cast<unsigned char>((*px)[3]), *c.alpha);
    }
  }
}

TEST(CheckDib, OnlyTheEditedFormPasses) {
  std::string exact = testing::edited_dib(1, 1, std::string(4, '\x10'));
  // Fills up to the limit with zeros after the single pixel, so surplus bytes behind the picture
  // are accepted.
  exact.resize(kEditedDibMaxBytes, '\0');
  std::string over = exact + '\0';
  // edited_dib negates the height, so -1 is stored as +1 and marks the rows as bottom-up.
  std::string bottom_up = testing::edited_dib(1, -1, std::string(4, '\x10'));
  std::string top_down_rgb = dib_header(40, 1, -1, 32, 0, 44);
  std::string no_pixels = dib_header(40, 1, 1, 32, 0, 40);
  struct Case {
    const char* name;
    // A reference, so the 16 MB strings are not copied; the locals above outlive the table.
    const std::string& dib;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"16,777,216 bytes", exact, nullptr},
      {"one byte more", over, "图片太大了"},
      {"bottom-up bit fields", bottom_up, "图片数据的格式不对"},
      {"top-down BI_RGB", top_down_rgb, "图片数据的格式不对"},
      {"missing pixels", no_pixels, "图片数据不是一个能读的 DIB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_dib(c.dib);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
  }
}

TEST(Thumbnail, SizesTable) {
  // The longer side is reduced to 128 and the other is rounded down, but not below 1. For 128 x
  // 300 the width is 128 x 128 / 300 = 54.6, so 54; for 4000 x 1 the height would be 0 and becomes
  // 1. Pictures that already fit keep their size.
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{1000, 10, 128, 1}, {4000, 1, 128, 1}, {129, 129, 128, 128}, {100, 50, 100, 50},
               {128, 300, 54, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(thumb_size(c.w, c.h), (Size{c.tw, c.th}));
  }
}

TEST(Thumbnail, BoxAverageOverlapsAndRoundsDown) {
  // 129 x 1 to 128 x 1: column 0 averages source 0 and 1, column 1 source 1 and 2.
  const unsigned char first[] = {0, 10, 100, 255, 1, 20, 201, 0, 4, 30, 50, 255};
  std::string px(129 * 4, '\0');
  px.replace(0, sizeof first, reinterpret_cast<const char*>(first), sizeof first);
  std::string dib = testing::edited_dib(129, 1, px);
  auto out = dib_thumbnail(dib, *parse_dib(dib));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 128u * 4);
  // Third channel of column 0: (100 + 201) / 2 = 150.5, so 150. Alpha is averaged like the
  // colours: (255 + 0) / 2 gives 127.
  const unsigned char want[] = {0, 15, 150, 127, 2, 25, 125, 127};
  EXPECT_EQ(out->substr(0, sizeof want), std::string(reinterpret_cast<const char*>(want), sizeof want));
}

}  // namespace
}  // namespace tavix::clipboard

namespace tavix::clipboard {
namespace {

// The plain box average over top-down BGRA pixels, every channel alike:
// each output pixel the floor of the mean of the source pixels its box covers.
std::string box_average(std::string_view bgra, Size from, Size to) {
  // Source range [a, b) covered by output index i when n source cells map to m outputs: the start
  // is rounded down and the end up, so neighbouring boxes can share a cell. For n = 129, m = 128,
  // i = 1 this gives [1, 3). The end is held to n, and a box has at least one cell, which keeps
  // the divisor below from being zero.
  auto span = [](std::uint64_t i, std::uint64_t n, std::uint64_t m) {
    std::uint64_t a = i * n / m;
    std::uint64_t b = std::max(std::min(n, ((i + 1) * n + m - 1) / m), a + 1);
    return std::pair{a, b};
  };
  std::string out;
  for (std::uint32_t y = 0; y < to.h; ++y) {
    auto [y0, y1] = span(y, from.h, to.h);
    for (std::uint32_t x = 0; x < to.w; ++x) {
      auto [x0, x1] = span(x, from.w, to.w);
      for (int c = 0; c < 4; ++c) {
        std::uint64_t sum = 0;
        for (std::uint64_t sy = y0; sy < y1; ++sy)
          for (std::uint64_t sx = x0; sx < x1; ++sx)
            sum += static_cast<unsigned char>(bgra[(sy * from.w + sx) * 4 + c]);
        out.push_back(static_cast<char>(sum / ((y1 - y0) * (x1 - x0))));
      }
    }
  }
  return out;
}

TEST(Thumbnail, FromTheStoredRowsEqualsScalingTheConvertedPixels) {
  std::string bottom_up = testing::rgb24_dib(300, 200);
  std::string px(260 * 140 * 4, '\0');
  // The step of 7 wraps in a byte and makes the channels differ, alpha included, so swapped
  // channels or rows would show.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>(i * 7);
  std::string with_alpha = testing::edited_dib(260, 140, px);
  // 32-bit BI_RGB: the fourth bytes are not alpha, the thumbnail is opaque.
  std::string no_alpha = testing::dib_header(40, 260, -140, 32, 0, 40) + px;
  for (const std::string* dib : {&bottom_up, &with_alpha, &no_alpha}) {
    auto info = *parse_dib(*dib);
    Size full{info.width, info.height};
    // dib_thumbnail must match, byte for byte, a full conversion followed by scaling. 300 x 200
    // becomes 128 x 85 here, so the boxes do not line up with whole source pixels.
    EXPECT_EQ(*dib_thumbnail(*dib, info), box_average(*dib_to_bgra(*dib, info), full, thumb_size(full.w, full.h)));
  }
  std::string pal = testing::pal8_dib(300, 2);
  EXPECT_FALSE(dib_thumbnail(pal, *parse_dib(pal)));
}

}  // namespace
}  // namespace tavix::clipboard
