/*
 * Encodes BGRA pixels as a PNG in memory with libpng, and uses that to deliver a history entry's
 * stored bitmap. image_png copies the entry out of the list, reads its file, strips the file
 * header, converts the DIB to BGRA and encodes it; a failure at any step ends in an empty
 * optional.
 */
#include "clipboard/png.h"

#include <csetjmp>
#include <vector>

#include <png.h>

#include "clipboard/history.h"
#include "core/fileio.h"

namespace tavix::clipboard {

namespace {
// libpng calls this for each piece of output; the io pointer is the string given to
// png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
void no_flush(png_structp) {}
// libpng reports errors by longjmp; warnings are not ours to print.
void on_warning(png_structp, png_const_charp) {}
}  // namespace

std::optional<std::string> encode_png_bgra(std::uint32_t w, std::uint32_t h, std::string_view bgra) {
  // The row pointers below rely on this exact size: 2 x 3 pixels need 24 bytes. Widening w first
  // keeps the product out of 32-bit arithmetic.
  if (w == 0 || h == 0 || bgra.size() != std::size_t{w} * h * 4) return std::nullopt;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // Row pointers live outside the setjmp frame: nothing with a destructor
  // is created between setjmp and a possible longjmp.
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y)
    rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(bgra.data())) + std::size_t{y} * w * 4;
  // A libpng error in any call below lands here with a nonzero value, and the partial output is
  // dropped.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Must precede png_write_image. libpng swaps the bytes in its own row buffer, so the caller's
  // const pixels stay unchanged.
  png_set_bgr(png);  // the pixels are blue-green-red-alpha; the file is RGBA
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<ClipPng> ClipHistory::image_png(std::string_view id, bool thumbnail) {
  // A copy, so no list lock is held while reading and encoding; an entry removed meanwhile just
  // yields a missing file.
  auto e = find(id);
  if (!e || e->kind != "image") return std::nullopt;
  auto path = files_.image_path(e->id, thumbnail);
  if (!path) return std::nullopt;
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok || r.bytes.size() < kBmpFileHeaderBytes) return std::nullopt;
  std::string_view dib = std::string_view(r.bytes).substr(kBmpFileHeaderBytes);
  auto info = parse_dib(dib);
  if (!info) return std::nullopt;
  auto pixels = dib_to_bgra(dib, *info);
  if (!pixels) return std::nullopt;
  auto png = encode_png_bgra(info->width, info->height, *pixels);
  if (!png) return std::nullopt;
  return ClipPng{info->width, info->height, std::move(*png)};
}

}  // namespace tavix::clipboard
