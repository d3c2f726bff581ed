#include "clipboard/dib.h"

#include <algorithm>
#include <vector>

#include "i18n/i18n.h"

namespace tavix::clipboard {

namespace {
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kInfoHeader = 40;
// A header that carries all four masks itself (BITMAPV2INFOHEADER and up).
constexpr std::uint32_t kHeaderWithAlphaMask = 56;

std::int32_t read_i32(std::string_view dib, std::size_t offset) {
  return static_cast<std::int32_t>(read_dib_u32(dib, offset));
}

std::uint16_t read_u16(std::string_view dib, std::size_t offset) {
  auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(dib[offset + i])); };
  return static_cast<std::uint16_t>(b(0) | (b(1) << 8));
}

bool standard_masks(const DibInfo& i) {
  return i.red_mask == 0x00FF0000 && i.green_mask == 0x0000FF00 && i.blue_mask == 0x000000FF;
}
}  // namespace

std::uint32_t read_dib_u32(std::string_view dib, std::size_t offset) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(dib[offset + i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::optional<DibInfo> parse_dib(std::string_view dib) {
  const std::uint64_t n = dib.size();
  if (n < kInfoHeader) return std::nullopt;
  const std::uint32_t header = read_dib_u32(dib, 0);
  if (header < kInfoHeader || header > n) return std::nullopt;
  const std::int32_t width = read_i32(dib, 4);
  const std::int32_t height = read_i32(dib, 8);
  if (width <= 0) return std::nullopt;
  if (height == 0 || height == INT32_MIN) return std::nullopt;
  DibInfo info;
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  info.top_down = height < 0;
  if (info.width > kDibMaxSide || info.height > kDibMaxSide) return std::nullopt;
  info.bit_count = read_u16(dib, 14);
  info.compression = read_dib_u32(dib, 16);
  const std::uint32_t colours_used = read_dib_u32(dib, 32);

  std::uint64_t mask_gap = 0;
  if (info.compression == kBiBitfields) {
    if (header >= kHeaderWithAlphaMask) {
      info.red_mask = read_dib_u32(dib, 40);
      info.green_mask = read_dib_u32(dib, 44);
      info.blue_mask = read_dib_u32(dib, 48);
      info.alpha_mask = read_dib_u32(dib, 52);
    } else {
      // Only the plain 40-byte header is followed by three separate masks.
      if (header != kInfoHeader || n < 52) return std::nullopt;
      mask_gap = 12;
      info.red_mask = read_dib_u32(dib, 40);
      info.green_mask = read_dib_u32(dib, 44);
      info.blue_mask = read_dib_u32(dib, 48);
    }
  }

  std::uint64_t palette = 0;
  if (info.bit_count <= 8) palette = colours_used != 0 ? colours_used : (std::uint64_t{1} << info.bit_count);
  const std::uint32_t stride = ((static_cast<std::uint32_t>(info.bit_count) * info.width + 31) / 8) & ~3u;
  info.stride = stride;
  const std::uint64_t pixel_bytes = std::uint64_t{info.height} * stride;
  info.pixel_offset = header + mask_gap + 4 * palette;

  // Some producers repeat the masks after a large header: the pixels then
  // start after the copy.
  if (info.compression == kBiBitfields && header >= kHeaderWithAlphaMask &&
      n >= info.pixel_offset + pixel_bytes + 12 && read_dib_u32(dib, header) == info.red_mask &&
      read_dib_u32(dib, header + 4) == info.green_mask && read_dib_u32(dib, header + 8) == info.blue_mask)
    info.pixel_offset += 12;

  if (info.pixel_offset + pixel_bytes > n) return std::nullopt;
  return info;
}

std::optional<std::string> dib_to_bgra(std::string_view dib, const DibInfo& info) {
  const bool rgb24 = info.bit_count == 24 && info.compression == kBiRgb;
  const bool rgb32 = info.bit_count == 32 && info.compression == kBiRgb;
  const bool fields32 = info.bit_count == 32 && info.compression == kBiBitfields && standard_masks(info);
  if (!rgb24 && !rgb32 && !fields32) return std::nullopt;
  // The bytes must be the ones the layout was made of.
  if (info.pixel_offset + std::uint64_t{info.height} * info.stride > dib.size()) return std::nullopt;
  const bool keep_alpha = fields32 && info.alpha_mask != 0;
  const std::size_t step = info.bit_count / 8;
  const std::size_t w = info.width;
  const std::size_t h = info.height;
  std::string out(w * h * 4, '\0');
  const auto* src = reinterpret_cast<const unsigned char*>(dib.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t stored = info.top_down ? y : h - 1 - y;
    const unsigned char* row = src + info.pixel_offset + info.stride * stored;
    unsigned char* o = dst + y * w * 4;
    for (std::size_t x = 0; x < w; ++x, row += step, o += 4) {
      o[0] = row[0];
      o[1] = row[1];
      o[2] = row[2];
      o[3] = keep_alpha ? row[3] : 255;
    }
  }
  return out;
}

Result<DibInfo> check_dib(std::string_view dib) {
  if (dib.size() > kEditedDibMaxBytes) return err(tr("图片太大了"));
  auto info = parse_dib(dib);
  if (!info) return err(tr("图片数据不是一个能读的 DIB"));
  if (info->compression != kBiBitfields || info->bit_count != 32 || !info->top_down || !standard_masks(*info))
    return err(tr("图片数据的格式不对"));
  // With the layout above, conversion cannot fail: the check is the same
  // rule as the converter's, so the pixels need not be made here.
  return *info;
}

Size thumb_size(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t longest = w > h ? w : h;
  if (longest <= kThumbMaxSide) return {w, h};
  auto side = [&](std::uint32_t v) {
    std::uint32_t s = static_cast<std::uint32_t>(std::uint64_t{v} * kThumbMaxSide / longest);
    return s == 0 ? 1u : s;
  };
  return {side(w), side(h)};
}

namespace {
// Where the pixels of a picture are: rows of `stride` bytes from `base`
// (stored bottom-up when `flip`), `step` bytes a pixel, blue, green and red
// first, then alpha when `has_alpha` (else 255).
struct PixelRows {
  const unsigned char* base;
  std::uint64_t stride;
  bool flip;
  std::size_t step;
  bool has_alpha;
};

// Box edges: [floor(i * n / m), max(min(n, ceil((i + 1) * n / m)), start + 1)).
std::pair<std::uint64_t, std::uint64_t> box_span(std::uint32_t i, std::uint32_t n, std::uint32_t m) {
  std::uint64_t a = std::uint64_t{i} * n / m;
  std::uint64_t b = (std::uint64_t{i + 1} * n + m - 1) / m;
  if (b > n) b = n;
  if (b < a + 1) b = a + 1;
  return {a, b};
}

// The pixel size and the alpha rule are template arguments: the sums over a
// large picture then run without a test per pixel.
template <std::size_t Step, bool HasAlpha>
std::string scale_rows(const PixelRows& src, Size from, Size to) {
  std::string out(std::size_t{to.w} * to.h * 4, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cols(to.w);
  for (std::uint32_t x = 0; x < to.w; ++x) cols[x] = box_span(x, from.w, to.w);
  std::vector<std::uint64_t> sums(std::size_t{to.w} * 4);
  for (std::uint32_t y = 0; y < to.h; ++y) {
    auto [y0, y1] = box_span(y, from.h, to.h);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint64_t sy = y0; sy < y1; ++sy) {
      const unsigned char* row = src.base + src.stride * (src.flip ? from.h - 1 - sy : sy);
      for (std::uint32_t x = 0; x < to.w; ++x) {
        // A box's share of one row is at most a row of a picture (16384
        // pixels): its sums fit 32 bits.
        std::uint32_t b = 0, g = 0, r = 0, a = 0;
        const unsigned char* p = row + cols[x].first * Step;
        const unsigned char* e = row + cols[x].second * Step;
        for (; p != e; p += Step) {
          b += p[0];
          g += p[1];
          r += p[2];
          if constexpr (HasAlpha) a += p[3];
        }
        std::uint64_t* sum = &sums[std::size_t{x} * 4];
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
        sum[3] += HasAlpha ? a : 255u * static_cast<std::uint32_t>(cols[x].second - cols[x].first);
      }
    }
    for (std::uint32_t x = 0; x < to.w; ++x) {
      const std::uint64_t count = (y1 - y0) * (cols[x].second - cols[x].first);
      unsigned char* o = dst + (std::uint64_t{y} * to.w + x) * 4;
      for (int c = 0; c < 4; ++c) o[c] = static_cast<unsigned char>(sums[std::size_t{x} * 4 + c] / count);
    }
  }
  return out;
}

std::string scale_rows(const PixelRows& src, Size from, Size to) {
  if (src.step == 3) return scale_rows<3, false>(src, from, to);
  return src.has_alpha ? scale_rows<4, true>(src, from, to) : scale_rows<4, false>(src, from, to);
}
}  // namespace

std::optional<std::string> dib_thumbnail(std::string_view dib, const DibInfo& info) {
  const Size full{info.width, info.height};
  const Size small = thumb_size(info.width, info.height);
  if (small == full) return dib_to_bgra(dib, info);
  const bool rgb24 = info.bit_count == 24 && info.compression == kBiRgb;
  const bool rgb32 = info.bit_count == 32 && info.compression == kBiRgb;
  const bool fields32 = info.bit_count == 32 && info.compression == kBiBitfields && standard_masks(info);
  if (!rgb24 && !rgb32 && !fields32) return std::nullopt;
  if (info.pixel_offset + std::uint64_t{info.height} * info.stride > dib.size()) return std::nullopt;
  // Averaged straight from the stored rows: the same pixels as scaling
  // dib_to_bgra's output, without a full-size copy of a large picture.
  PixelRows src{reinterpret_cast<const unsigned char*>(dib.data()) + info.pixel_offset, info.stride, !info.top_down,
                std::size_t{info.bit_count} / 8u, fields32 && info.alpha_mask != 0};
  return scale_rows(src, full, small);
}

std::string bmp_file_header(std::uint64_t dib_bytes, std::uint64_t pixel_offset) {
  std::string out = "BM";
  auto put32 = [&](std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(dib_bytes + kBmpFileHeaderBytes);
  put32(0);
  put32(pixel_offset + kBmpFileHeaderBytes);
  return out;
}

}  // namespace tavix::clipboard
