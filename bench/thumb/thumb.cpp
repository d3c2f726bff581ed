// Media thumbnails beside the plain work they stand in for, side by side in
// one run (targets in README.md): cold thumbnails against the desktop's
// thumbnailer run three at a time, a cache hit through the scheme against
// the file responder serving the same JPEG, and a trim pass against
// `find -printf | sort`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "filesearch/file_scheme.h"
#include "support/temp_dir.h"
#include "thumb/jpeg.h"
#include "thumb/thumbs.h"

#ifdef TAVIX_HAVE_GDK
#include "platform/gtk/desktop_apps_gtk.h"
#endif

namespace {
using namespace tavix;
namespace fs = std::filesystem;

// Both cold benchmarks and the check on the number made use this count, so pictures big0.jpg to
// big49.jpg must all exist.
constexpr int kColdPictures = 50;
constexpr int kTrimFiles = 20000;

// Builds a w by h picture at four bytes a pixel and returns it as JPEG bytes. The cast widens the
// product before it is formed: 3000 x 2000 pixels take 24,000,000 bytes.
std::string jpeg_of(std::uint32_t w, std::uint32_t h, int seed) {
  std::string px(static_cast<std::size_t>(w) * h * 4, '\0');
  // The last term shifts the pattern by one every 4099 bytes; without it the bytes would repeat
  // every 256. For i = 4099 and seed 1 the sum is 28693 + 13 + 1 = 28707, whose low byte is 35.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>((i * 7 + seed * 13 + i / 4099) & 0xFF);
  return *thumb::encode_jpeg(w, h, px);
}

// The unnamed stream closes at the end of its statement, so the file is complete on disk when the
// caller goes on to read it.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Roots : filesearch::FileRoots {
  std::string media;
  std::optional<std::string> notes_root() override { return std::nullopt; }
  std::vector<std::string> media_roots() override { return {media}; }
};

thumb::ThumbService::Options options(const fs::path& cache) {
  thumb::ThumbService::Options o;
  o.cache = cache;
  o.data_dirs = {"/usr/share"};
  o.path_env = "/usr/bin:/bin";
#ifdef TAVIX_HAVE_GDK
  // Static, so one desktop object serves every service built here and the two lambdas below can
  // use it without capturing it.
  static auto desktop = platform::gtk::make_gtk_desktop_apps();
  o.mime_of = [](const fs::path& f) { return desktop->mime_type(f); };
  o.decode = [](const fs::path& f, int fit) { return desktop->decode(f, fit); };
#endif
  // A trim asked for through this hook does nothing, which keeps trimming out of the thumbnail
  // timings.
  o.spawn_trim = [](const fs::path&) {};
  return o;
}

struct Pictures {
  testing::TempDir dir;
  Pictures() {
    for (int i = 0; i < kColdPictures; ++i) put(dir / ("big" + std::to_string(i) + ".jpg"), jpeg_of(3000, 2000, i));
  }
};
// The pictures are encoded on the first call and then shared, so both cold benchmarks read the
// same files.
Pictures& pictures() {
  static Pictures p;
  return p;
}

void BM_ColdThumbnails50(benchmark::State& state) {
  // Makes the pictures before the timed loop; otherwise the first task to ask for them would
  // encode all 50 inside the measurement.
  pictures();
  for (auto _ : state) {
    state.PauseTiming();
    // A new cache folder for each iteration keeps every thumbnail cold. The service is declared
    // after it and so is destroyed before the folder is.
    testing::TempDir cache;
    thumb::ThumbService s(options(cache / "media-thumbs"));
    state.ResumeTiming();
    std::vector<std::future<bool>> all;
    // Each request gets its own thread at once, so any limit on parallel work is the service's
    // own. The index is captured by value because the loop changes it.
    for (int i = 0; i < kColdPictures; ++i)
      all.push_back(std::async(std::launch::async, [&s, i] {
        return s.media_thumbnail(pictures().dir / ("big" + std::to_string(i) + ".jpg")).has_value();
      }));
    int made = 0;
    // Waiting on every future ends the timed work only when the last thumbnail is done.
    for (auto& f : all) made += f.get() ? 1 : 0;
    if (made != kColdPictures) state.SkipWithError("a thumbnail was not made");
  }
}
// Wall time, because the work runs on other threads, which the main thread's CPU time would miss.
BENCHMARK(BM_ColdThumbnails50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ThumbnailerThreeAtATime50(benchmark::State& state) {
  const std::string dir = pictures().dir.path().string();
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir out;
    // xargs keeps three processes going with one picture each, and big0.jpg becomes big0.jpg.png.
    // The single quotes hold as long as neither folder path contains one.
    std::string cmd = "cd '" + dir + "' && ls big*.jpg | xargs -P3 -I{} gdk-pixbuf-thumbnailer -s 320 {} '" +
                      out.path().string() + "/{}.png'";
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("thumbnailer failed");
  }
}
BENCHMARK(BM_ThumbnailerThreeAtATime50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The order in the constructor matters: the picture is written, the first request fills the cache,
// and the cached file is then copied as hit.jpg. The cache must hold exactly one file at that
// point, since a second copy onto the same name would throw.
struct Hit {
  testing::TempDir dir;
  std::unique_ptr<thumb::ThumbService> service;
  std::string uri;
  Roots roots;
  Hit() {
    fs::path media = dir / "media";
    put(media / "p.jpg", jpeg_of(640, 427, 1));
    service = std::make_unique<thumb::ThumbService>(options(dir / "cache"));
    roots.media = media.string();
    // The path's leading slash is written as %2F and dropped from the rest: /tmp/a/media/p.jpg
    // ends the address as %2Ftmp/a/media/p.jpg.
    uri = "tavixthumb://localhost/" + std::string("%2F") + (media / "p.jpg").string().substr(1);
    auto first = service->respond("medialib", uri, {roots.media});
    // The file responder serves the cached JPEG itself, the same bytes.
    for (const auto& e : fs::directory_iterator(dir / "cache")) fs::copy_file(e.path(), media / "hit.jpg");
    if (first.status != 200) std::fprintf(stderr, "no thumbnail: %s\n", first.body.c_str());
  }
};
Hit& hit() {
  static Hit h;
  return h;
}

void BM_SchemeCacheHit(benchmark::State& state) {
  Hit& h = hit();
  for (auto _ : state) benchmark::DoNotOptimize(h.service->respond("medialib", h.uri, {h.roots.media}));
}
BENCHMARK(BM_SchemeCacheHit);

void BM_FileResponderSameJpeg(benchmark::State& state) {
  Hit& h = hit();
  std::string uri = "tavixfile://localhost/%2F" + (fs::path(h.roots.media) / "hit.jpg").string().substr(1);
  for (auto _ : state) benchmark::DoNotOptimize(filesearch::file_scheme_respond("medialib", uri, {}, h.roots));
}
BENCHMARK(BM_FileResponderSameJpeg);

struct TrimFolder {
  testing::TempDir dir;
  TrimFolder() {
    for (int i = 0; i < kTrimFiles; ++i) put(dir / (std::to_string(i) + ".jpg"), std::string(100, 'x'));
  }
};
// Both trim benchmarks share this folder, so a pass must leave its files in place. They total
// 20,000 x 100 = 2,000,000 bytes.
TrimFolder& trim_folder() {
  static TrimFolder t;
  return t;
}

// Under the limit: the pass lists, stats and totals every file, then ends.
void BM_TrimPass20000(benchmark::State& state) {
  trim_folder();
  for (auto _ : state) thumb::trim_thumb_cache(trim_folder().dir.path());
}
BENCHMARK(BM_TrimPass20000)->Unit(benchmark::kMillisecond);

void BM_FindPrintfSort20000(benchmark::State& state) {
  // The doubled backslash leaves the \n for find to expand. Each line starts with the modification
  // time, so the numeric sort orders the files by age.
  std::string cmd = "find '" + trim_folder().dir.path().string() +
                    "' -maxdepth 1 -type f -printf '%T@ %s %p\\n' | sort -n > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_FindPrintfSort20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
