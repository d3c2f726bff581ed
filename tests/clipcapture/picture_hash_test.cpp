// A copied PNG's content hash is made while its rows are decoded. It must
// stay the value every stored history holds for the same picture: the
// hash of the whole edited-image bitmap, as a bitmap stored without a hash
// of its own (the editor's save) gets it in the history.
#include <libdeflate.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/history_fixture.h"
#include "clipboard/png.h"
#include "clipcapture/capture.h"
#include "core/fileio.h"
#include "platform/fake_clipboard.h"
#include "records/clip.h"
#include "support/fake_clock.h"

namespace tavix::clipcapture {
namespace {

constexpr std::uint32_t kW = 301, kH = 97;  // rows of several chunks and an odd rest

std::string fixture_bgra() {
  std::string px;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      px += std::string{char(x * 7 + y), char(x ^ y), char(y * 3), char(x < 10 ? 0 : 128 + (x + y) % 128)};
  return px;
}

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// The fixture as an RGBA PNG written by libpng: ADAM7-interlaced when
// `adam7`, only `filters` allowed (kLibpngFilters: libpng's choice), its
// pixel data cut into chunks of `idat_bytes` (0: libpng's), and a gamma
// chunk before it when `gamma`.
constexpr int kLibpngFilters = -1;
std::string write_png(const std::string& bgra, bool adam7, int filters, std::size_t idat_bytes, bool gamma) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(kH);
  for (std::uint32_t y = 0; y < kH; ++y)
    rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(bgra.data())) + std::size_t{y} * kW * 4;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (gamma) png_set_gAMA_fixed(png, info, 45455);
  if (filters != kLibpngFilters) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  if (idat_bytes) png_set_compression_buffer_size(png, idat_bytes);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The same pixels as an interlaced PNG, whose rows are only final after
// the last of its seven passes.
std::string interlaced_png(const std::string& bgra) { return write_png(bgra, true, kLibpngFilters, 0, false); }

std::string plain_png(const std::string& bgra, int filters, std::size_t idat_bytes, bool gamma) {
  return write_png(bgra, false, filters, idat_bytes, gamma);
}

struct PictureHashTest : testing::HistoryTest {
  platform::FakeClipboard cb;
  std::atomic<std::uint32_t> own{0};
  testing::FakeClock clock;

  clipboard::ImageCapture capture(const std::string& png) {
    cb.set_foreign({{"image/png", png}});
    auto r = capture_clipboard(cb, own, clock);
    EXPECT_TRUE(r && *r);
    if (!r || !*r) return {};
    return std::get<clipboard::ImageCapture>(**r);
  }
};

// FNV-1a 64 of "image", a zero byte and the fixture's bitmap (its 108-byte
// header, then the pixels top-down), worked out apart from the program.
constexpr std::string_view kFixtureHash = "bd50e1430f4999a0";

TEST_F(PictureHashTest, TheHashMadeDuringTheDecodeIsTheWholeBitmapsHash) {
  const std::string px = fixture_bgra();
  const std::string plain = *clipboard::encode_png_bgra(kW, kH, px);
  const std::string adam7 = interlaced_png(px);
  ASSERT_FALSE(adam7.empty());
  for (const auto& [name, png] : {std::pair{"plain", plain}, std::pair{"interlaced", adam7}}) {
    clipboard::ImageCapture img = capture(png);
    EXPECT_EQ(clip_content_hash("image", img.dib), kFixtureHash) << name;
    EXPECT_EQ(img.hash, kFixtureHash) << name;
  }
}

// Every row filter, the pixel data in one chunk or many, an ancillary
// chunk before it: the bitmap and its hash are the fixture's.
TEST_F(PictureHashTest, EveryFilterAndChunkingGivesTheSameBitmap) {
  const std::string px = fixture_bgra();
  struct Case {
    const char* name;
    int filters;
    std::size_t idat_bytes;
    bool gamma;
  } cases[] = {
      {"none", PNG_FILTER_NONE, 0, false},   {"sub", PNG_FILTER_SUB, 0, false},
      {"up", PNG_FILTER_UP, 0, false},       {"average", PNG_FILTER_AVG, 0, false},
      {"paeth", PNG_FILTER_PAETH, 0, false}, {"all, small chunks", PNG_ALL_FILTERS, 1000, false},
      {"all, with gamma", PNG_ALL_FILTERS, 0, true},
  };
  for (const auto& c : cases) {
    const std::string png = plain_png(px, c.filters, c.idat_bytes, c.gamma);
    ASSERT_FALSE(png.empty()) << c.name;
    clipboard::ImageCapture img = capture(png);
    ASSERT_EQ(img.dib.size(), kEditedHeaderBytes + px.size()) << c.name;
    EXPECT_EQ(img.dib.substr(kEditedHeaderBytes), px) << c.name;
    EXPECT_EQ(img.hash, kFixtureHash) << c.name;
  }
}

// What libpng refuses stays refused: a pixel chunk whose checksum is
// wrong, and a row with a filter that does not exist, fall back to the text
// offered beside them.
TEST_F(PictureHashTest, APngLibpngRefusesIsStillRefused) {
  const std::string good = plain_png(fixture_bgra(), PNG_FILTER_NONE, 0, false);
  std::string bad_crc = good;
  const std::size_t idat = bad_crc.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::size_t n = std::size_t{static_cast<unsigned char>(bad_crc[idat - 4])} << 24 |
                        std::size_t{static_cast<unsigned char>(bad_crc[idat - 3])} << 16 |
                        std::size_t{static_cast<unsigned char>(bad_crc[idat - 2])} << 8 |
                        static_cast<unsigned char>(bad_crc[idat - 1]);
  bad_crc[idat + 4 + n] = static_cast<char>(bad_crc[idat + 4 + n] ^ 0x55);  // the data kept, its checksum not

  // Rows filtered "5", compressed and framed correctly.
  std::string raw;
  for (std::uint32_t y = 0; y < kH; ++y) raw += char(5) + std::string(kW * 4, 'x');
  libdeflate_compressor* zc = libdeflate_alloc_compressor(6);
  std::string z(libdeflate_zlib_compress_bound(zc, raw.size()), '\0');
  z.resize(libdeflate_zlib_compress(zc, raw.data(), raw.size(), z.data(), z.size()));
  libdeflate_free_compressor(zc);
  ASSERT_FALSE(z.empty());
  auto chunk = [](std::string type, const std::string& data) {
    std::string body = type + data;
    auto be = [](std::uint32_t v) {
      return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    return be(static_cast<std::uint32_t>(data.size())) + body +
           be(libdeflate_crc32(0, body.data(), body.size()));
  };
  const std::size_t ihdr = good.find("IHDR");
  std::string bad_filter = good.substr(0, ihdr + 4 + 13 + 4) + chunk("IDAT", z) + chunk("IEND", "");

  for (const auto& [name, png] : {std::pair{"bad checksum", bad_crc}, std::pair{"bad filter", bad_filter}}) {
    cb.set_foreign({{"image/png", png}, {"UTF8_STRING", "beside"}});
    auto r = capture_clipboard(cb, own, clock);
    ASSERT_TRUE(r && *r) << name;
    ASSERT_TRUE(std::holds_alternative<clipboard::TextCapture>(**r)) << name;
    EXPECT_EQ(std::get<clipboard::TextCapture>(**r).text, "beside") << name;
  }
}

// A PNG cut off in its pixel data fails after the hashing began: the
// capture still ends (the hash's thread is told and joined) and takes the
// text offered beside it.
TEST_F(PictureHashTest, APngCutInItsRowsEndsTheHashAndFallsBackToTheText) {
  const std::string plain = *clipboard::encode_png_bgra(kW, kH, fixture_bgra());
  for (const std::string& png : {plain.substr(0, plain.size() / 2), interlaced_png(fixture_bgra()).substr(0, 200)}) {
    cb.set_foreign({{"image/png", png}, {"UTF8_STRING", "beside"}});
    auto r = capture_clipboard(cb, own, clock);
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE(std::holds_alternative<clipboard::TextCapture>(**r));
    EXPECT_EQ(std::get<clipboard::TextCapture>(**r).text, "beside");
  }
}

TEST_F(PictureHashTest, ACopiedPngAndTheSameBitmapSavedAreOneEntry) {
  clipboard::ImageCapture copied = capture(*clipboard::encode_png_bgra(kW, kH, fixture_bgra()));
  std::string id = h->store(copied);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(h->find(id)->hash, kFixtureHash);
  // The editor's save: the same bitmap with no hash made beforehand.
  clipboard::ImageCapture saved{copied.dib, copied.info, copied.format};
  ASSERT_TRUE(saved.hash.empty());
  text("between");
  EXPECT_EQ(h->store(saved), id) << "found as the same content, moved up";
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_EQ(ids().front(), id);
  // The file holds the bitmap the hash was made of.
  EXPECT_EQ(clip_content_hash("image", testing::slurp(bmp(id)).substr(14)), kFixtureHash);
}

}  // namespace
}  // namespace tavix::clipcapture
