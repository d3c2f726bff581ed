// The clipboard history against the plain work it is made of, side by side
// in one run (targets in README.md).
#include <benchmark/benchmark.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "clipboard/history.h"
#include "clipboard/png.h"
#include "core/fileio.h"
#include "records/codec.h"
#include "support/temp_dir.h"

namespace {
using namespace tavix;
using namespace tavix::clipboard;
namespace fs = std::filesystem;

// Used for every fixture and baseline write here, so those timings cover building, writing and
// replacing the file but no forced flush to disk.
WriteOptions no_fsync() {
  WriteOptions o;
  o.fsync = false;
  return o;
}

// The number i goes into the id, the text and the time, so entries of one list differ: i = 17
// gives the id "18f0100017-1". The hash is computed from the finished text and so must come after
// it; size is a fixed nominal value, not the length of the text.
ClipEntry text_entry(int i, bool fav) {
  ClipEntry e;
  e.id = "18f0" + std::to_string(100000 + i) + "-" + std::to_string(i % 16);
  e.kind = "text";
  e.text = "剪贴板内容 " + std::string(200, 'x') + std::to_string(i);
  e.size = 1024;
  e.hash = clip_content_hash("text", e.text);
  e.at = 1700000000000ull + i;
  e.fav = fav;
  return e;
}

// Entries come out with rising times, so the last one is the newest.
std::vector<ClipEntry> entries(int n, bool fav) {
  std::vector<ClipEntry> v;
  for (int i = 0; i < n; ++i) v.push_back(text_entry(i, fav));
  return v;
}

// Loads before returning, so a caller that wants a filled history must write clipboard.json into
// dir first. The load is also the work BM_Load10k times.
std::unique_ptr<ClipHistory> history_in(const fs::path& dir) {
  ClipHistoryOptions o;
  o.config_dir = dir;
  auto h = std::make_unique<ClipHistory>(std::move(o));
  h->ensure_loaded();
  return h;
}

// Builds a 40-byte header followed by bottom-up 24-bit rows, each padded to a multiple of four
// bytes. A width of 1 gives (24 + 31) / 8 = 6, masked down to 4; a width of 2560 gives exactly
// 7680.
std::string rgb24_dib(std::uint32_t w, std::uint32_t h) {
  const std::size_t stride = ((24u * w + 31) / 8) & ~3u;
  std::string b(40 + stride * h, '\0');
  // DIB fields are little-endian, so the lowest byte goes first whatever the host's byte order.
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(0, 40);
  put32(4, w);
  put32(8, h);
  // One plane and 24 bits per pixel. Both are 16-bit fields whose high bytes stay zero from the
  // fill, as do the remaining header fields, which means uncompressed pixels.
  b[12] = 1;
  b[14] = 24;
  for (std::size_t i = 40; i < b.size(); ++i) b[i] = static_cast<char>(i * 31);
  return b;
}

// ---- storing a 1 KB text into a 500-entry history ----
void BM_StoreText500(benchmark::State& s) {
  testing::TempDir dir;
  if (!write_file_atomic(dir.path() / "clipboard.json", write_pretty(entries(500, false)), no_fsync()).ok()) return s.SkipWithError("could not write the history");
  auto h = history_in(dir.path());
  int n = 0;
  // The counter makes each text different, so no iteration stores the same content twice.
  for (auto _ : s) h->store(TextCapture{std::string(1000, 'a') + std::to_string(n++)});
}
BENCHMARK(BM_StoreText500)->Unit(benchmark::kMillisecond);

// The list is built once outside the loop; each iteration serialises all 500 entries and replaces
// the same file.
void BM_Rewrite500Json(benchmark::State& s) {
  testing::TempDir dir;
  auto list = entries(500, false);
  for (auto _ : s) (void)write_file_atomic(dir.path() / "clipboard.json", write_pretty(list), no_fsync());
}
BENCHMARK(BM_Rewrite500Json)->Unit(benchmark::kMillisecond);

// ---- storing a 16 MiB image ----
constexpr std::uint32_t kBigW = 2560, kBigH = 2184;  // 24-bit: 16.0 MiB of pixels

void BM_StoreImage16M(benchmark::State& s) {
  testing::TempDir dir;
  auto h = history_in(dir.path());
  // The capture is made once, like the baseline's file: the loop times the
  // store, not a copy of the picture into a new capture.
  ImageCapture cap{rgb24_dib(kBigW, kBigH), {}, 8};
  cap.info = *parse_dib(cap.dib);
  int n = 0;
  for (auto _ : s) {
    // Offset 100 lies past the 40-byte header, so the change touches only a pixel and cap.info
    // still describes the picture.
    cap.dib[100] = static_cast<char>(n++);  // new content each time
    h->store(cap);
  }
}
// Wall time on both sides: the store's thumbnail and file are made on helper
// threads, which this thread's CPU time would leave out.
BENCHMARK(BM_StoreImage16M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBmp16M(benchmark::State& s) {
  testing::TempDir dir;
  // "BM" and 12 zero bytes take up the 14 bytes of a BMP file header; only the amount written
  // matters, as nothing reads the file back.
  std::string file = "BM" + std::string(12, '\0') + rgb24_dib(kBigW, kBigH);
  int n = 0;
  // Names repeat after 50 files, which caps the folder at about 800 MiB however many iterations
  // run.
  for (auto _ : s) (void)write_file_atomic(dir.path() / (std::to_string(n++ % 50) + ".bmp"), file, no_fsync());
}
BENCHMARK(BM_WriteBmp16M)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- list_clipboard over 10,000 pinned entries ----
void BM_ListClipboard10k(benchmark::State& s) {
  testing::TempDir dir;
  if (!write_file_atomic(dir.path() / "clipboard.json", write_pretty(entries(10000, true)), no_fsync()).ok()) return s.SkipWithError("could not write the history");
  auto h = history_in(dir.path());
  for (auto _ : s) {
    // Fetching the rows and turning them into text are both timed.
    std::string text = write_compact(h->rows());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListClipboard10k)->Unit(benchmark::kMillisecond);

// The ordered type keeps the fields in the order written here. The content hash is left out of the
// row.
nlohmann::ordered_json row_json(const ClipEntry& e) {
  return {{"id", e.id}, {"kind", e.kind}, {"text", e.text}, {"files", e.files}, {"w", e.w},
          {"h", e.h},   {"size", e.size}, {"at", e.at},     {"fav", e.fav}};
}

// The JSON tree is built before the loop, so only dump() is timed.
void BM_NlohmannDump10k(benchmark::State& s) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& e : entries(10000, true)) rows.push_back(row_json(e));
  for (auto _ : s) {
    std::string text = rows.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NlohmannDump10k)->Unit(benchmark::kMillisecond);

// ---- loading 10,000 entries ----
void BM_Load10k(benchmark::State& s) {
  testing::TempDir dir;
  if (!write_file_atomic(dir.path() / "clipboard.json", write_pretty(entries(10000, true)), no_fsync()).ok()) return s.SkipWithError("could not write the history");
  for (auto _ : s) {
    // Each iteration makes a new history, since one that is already loaded would not show the cost
    // of reading the file. Its destruction falls inside the timing too.
    auto h = history_in(dir.path());
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_Load10k)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse10k(benchmark::State& s) {
  testing::TempDir dir;
  fs::path p = dir.path() / "clipboard.json";
  if (!write_file_atomic(p, write_pretty(entries(10000, true)), no_fsync()).ok()) return s.SkipWithError("could not write the history");
  for (auto _ : s) {
    // The file is read anew each time, to match the load above, which starts from disk as well.
    FileRead r = read_file(p);
    auto v = nlohmann::json::parse(r.bytes);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NlohmannParse10k)->Unit(benchmark::kMillisecond);

// ---- clip_image_png of 1920 x 1080 ----
void BM_ClipImagePng1080p(benchmark::State& s) {
  testing::TempDir dir;
  auto h = history_in(dir.path());
  std::string dib = rgb24_dib(1920, 1080);
  // Stored once before the loop; every iteration then asks for the PNG of this same id.
  std::string id = h->store(ImageCapture{dib, *parse_dib(dib), 8});
  for (auto _ : s) {
    auto png = h->image_png(id, false);
    if (!png) s.SkipWithError("no png");
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_ClipImagePng1080p)->Unit(benchmark::kMillisecond);

// libpng calls this with each piece of encoded output; the pointer given to png_set_write_fn must
// therefore be a std::string.
void append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// libpng's own writer, default compression and filters, BGRA rows handed
// over with png_set_bgr: the settings clip_image_png uses.
void BM_LibpngAlone1080p(benchmark::State& s) {
  std::string dib = rgb24_dib(1920, 1080);
  // The conversion to four bytes per pixel happens outside the loop, so the timing covers the
  // encoding alone.
  std::string px = *dib_to_bgra(dib, *parse_dib(dib));
  std::vector<png_bytep> rows(1080);
  // Rows are 1920 * 4 = 7680 bytes apart and point into px, which must stay alive and unresized
  // while they are used.
  for (int y = 0; y < 1080; ++y) rows[y] = reinterpret_cast<png_bytep>(px.data()) + y * 1920 * 4;
  for (auto _ : s) {
    std::string out;
    // A write struct serves one image, so each iteration creates and destroys its own.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set for each new struct
    // before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
      s.SkipWithError("libpng failed");
      break;
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, 1920, 1080, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Has to be set before the rows are written; otherwise red and blue would be swapped in the
    // PNG.
    png_set_bgr(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LibpngAlone1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
