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
      row[3 * x] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x];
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
