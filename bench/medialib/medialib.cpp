// The media library's scan and paging beside the plain work they stand in
// for, side by side in one run (targets in README.md), on one generated tree
// of 200,000 media files in 2,000 folders under two roots, walked warm:
//   - the first scan (walk, one metadata read per media file, the library
//     order) against `find <root> -type f -printf '%s %T@ %p\n'`;
//   - a page with a root filter at offset 150,000 over that cache, and the
//     cache's heap bytes per entry.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "medialib/library.h"
#include "medialib/walk.h"

namespace {
using namespace tavix;
namespace fs = std::filesystem;

constexpr int kFolders = 2000;
constexpr int kPerFolder = 100;

// The tree lives in MEDIALIB_BENCH_DIR, else in memory (/dev/shm) where the
// machine has it, else in the temporary folder; removed at exit.
struct Tree {
  fs::path base;
  fs::path a;  // folders 0 to 1599: 160,000 files
  fs::path b;  // the other 400 folders
  Tree() {
    const char* env = std::getenv("MEDIALIB_BENCH_DIR");
    std::error_code ec;
    fs::path parent = env && *env ? fs::path(env)
                      : fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
    std::string tmpl = (parent / "tavix-medialib-bench-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    a = base / "Photos";
    b = base / "Camera";
    for (int f = 0; f < kFolders; ++f) {
      char folder[32];
      std::snprintf(folder, sizeof folder, "%04d-%02d/day%02d", 2000 + f / 12, f % 12 + 1, f % 28 + 1);
      fs::path dir = (f < 1600 ? a : b) / folder;
      fs::create_directories(dir);
      for (int i = 0; i < kPerFolder; ++i) {
        char name[48];
        int n = f * kPerFolder + i;
        std::snprintf(name, sizeof name, "IMG_%08d_%04d.%s", n, i, i % 10 == 0 ? "mp4" : "jpg");
        int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        // Times spread over the tree, many equal, so the order's name key counts.
        struct timespec t[2] = {{1500000000 + (n * 7919) % 400000, 0}, {1500000000 + (n * 7919) % 400000, 0}};
        ::futimens(fd, t);
        ::close(fd);
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::vector<MediaRoot> roots() const { return {{"Photos", a.string()}, {"Camera", b.string()}}; }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_FirstScan200k(benchmark::State& state) {
  auto roots = tree().roots();
  (void)medialib::walk_roots(roots);  // warm
  for (auto _ : state) {
    auto r = medialib::walk_roots(roots);
    if (r.entries.size() != static_cast<size_t>(kFolders * kPerFolder) || r.truncated) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FirstScan200k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FindPrintf200k(benchmark::State& state) {
  std::string cmd = "find '" + tree().base.string() + "' -type f -printf '%s %T@ %p\\n' >/dev/null";
  if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");  // warm
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindPrintf200k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// A page of root 0 at offset 150,000 through media_scan's cached path, and
// the cache's heap per entry (everything the walk's result holds).
void BM_PageRootFilterAt150k(benchmark::State& state) {
  auto roots = tree().roots();
  size_t before = mallinfo2().uordblks;
  auto walked = medialib::walk_roots(roots);
  size_t after = mallinfo2().uordblks;
  double per_entry = static_cast<double>(after - before) / static_cast<double>(walked.entries.size());
  walked = {};
  medialib::MediaLibraryDeps d;
  d.roots = [roots] { return roots; };
  medialib::MediaLibrary lib(std::move(d));
  (void)lib.media_scan(false, std::nullopt, 0, 1);
  for (auto _ : state) {
    auto page = lib.media_scan(false, 0, 150000, 120);
    if (page.items.size() != 120) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  state.counters["cache_bytes_per_entry"] = per_entry;
}
BENCHMARK(BM_PageRootFilterAt150k)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
