#include "thumb/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace tavix::thumb {
namespace {

struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }
void no_message(j_common_ptr) {}

}  // namespace

std::optional<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, std::string_view bgra) {
  if (width == 0 || height == 0 || bgra.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
  jpeg_compress_struct cinfo{};
  ErrorExit err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = no_message;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  // A JPEG has no transparency: a logo drawn in black on a transparent ground
  // would turn into a black square over black, so the picture is laid over
  // white. A picture without alpha keeps its colours as they are.
  bool alpha = false;
  for (std::size_t i = 3; i < bgra.size() && !alpha; i += 4) alpha = bgra[i] != 0;
  auto over_white = [](unsigned c, unsigned a) {
    return static_cast<unsigned char>((c * a + 255 * (255 - a) + 127) / 255);
  };
  // Nothing with a destructor lives between here and the jump target.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const auto* src = reinterpret_cast<const unsigned char*>(bgra.data()) +
                      static_cast<std::size_t>(cinfo.next_scanline) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned a = alpha ? src[4 * x + 3] : 255;
      row[3 * x] = over_white(src[4 * x + 2], a);
      row[3 * x + 1] = over_white(src[4 * x + 1], a);
      row[3 * x + 2] = over_white(src[4 * x], a);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return bytes;
}

}  // namespace tavix::thumb
