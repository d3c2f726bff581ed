// The baseline of the live clipboard benchmark (live.sh): a bare GTK reader.
//
//   bench_clipboard_probe <target> [folder]
//
// Given a folder, it stores what it reads the way the history stores it, so
// the two sides do the same work up to a stored file: a text as its file,
// a PNG decoded by libpng with the history's settings (8-bit BGRA rows,
// top-down) into a bitmap file (BMP file header, V4 header, the rows); each
// written under a temporary name and renamed, without fsync, as the history
// writes. What the history adds on top (its list, the content hash, the
// thumbnail) is what the ratio measures.
#include <fcntl.h>
#include <png.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/clipboard_probe.h"

namespace {

void put(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes `bytes` to `path` under a temporary name, then renames it.
bool store(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

struct Reader {
  std::string_view left;
};

void read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->left.size()) png_error(png, "truncated");
  std::memcpy(out, r->left.data(), n);
  r->left.remove_prefix(n);
}

constexpr std::size_t kFileHeader = 14, kV4 = 108, kHead = kFileHeader + kV4;

// The PNG decoded into a bitmap file's bytes; empty when it is not one.
// libpng reports errors by longjmp: nothing with a destructor is made
// between setjmp and the end but the file buffer, which lives outside.
bool decode(std::string_view png_bytes, std::string* file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  Reader reader{png_bytes};
  std::vector<png_bytep>* volatile rows = nullptr;
  volatile bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, read_mem);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t pixels = std::size_t{w} * h * 4;
    file->assign(kHead + pixels, '\0');
    std::string& f = *file;
    f[0] = 'B';
    f[1] = 'M';
    put(f, 2, static_cast<std::uint32_t>(kHead + pixels), 4);
    put(f, 10, kHead, 4);
    put(f, kFileHeader + 0, kV4, 4);
    put(f, kFileHeader + 4, w, 4);
    put(f, kFileHeader + 8, static_cast<std::uint32_t>(-static_cast<std::int64_t>(h)), 4);
    put(f, kFileHeader + 12, 1, 2);
    put(f, kFileHeader + 14, 32, 2);
    put(f, kFileHeader + 16, 3, 4);
    put(f, kFileHeader + 20, static_cast<std::uint32_t>(pixels), 4);
    put(f, kFileHeader + 40, 0x00FF0000, 4);
    put(f, kFileHeader + 44, 0x0000FF00, 4);
    put(f, kFileHeader + 48, 0x000000FF, 4);
    put(f, kFileHeader + 52, 0xFF000000, 4);
    put(f, kFileHeader + 56, 0x73524742, 4);  // "sRGB"
    auto* list = new std::vector<png_bytep>(h);
    rows = list;
    for (png_uint_32 y = 0; y < h; ++y)
      (*list)[y] = reinterpret_cast<png_bytep>(f.data() + kHead + std::size_t{y} * w * 4);
    png_read_image(png, list->data());
    ok = true;
  }
  delete rows;
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return tavix::platform::gtk::run_clipboard_probe(argc, argv);
  std::string folder = argv[2];
  unsigned long count = 0;
  return tavix::platform::gtk::run_clipboard_probe(
      argc, argv, [folder, &count](std::string_view target, std::string_view bytes) {
        std::string base = folder + "/" + std::to_string(++count);
        if (target != "image/png") return store(base + ".txt", bytes);
        std::string file;
        return decode(bytes, &file) && store(base + ".bmp", file);
      });
}
