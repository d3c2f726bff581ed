// Listing 1,000 installed applications through the program's walk (GIO
// reading each entry) beside GIO's own g_app_info_get_all() over the same
// folders, in one run (target in README.md).
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "apps/scan.h"
#include "platform/gtk/desktop_apps_gtk.h"
#include "support/temp_dir.h"

namespace {
using namespace tavix;
namespace fs = std::filesystem;

constexpr int kEntries = 1000;

// 1,000 entries under a user root and a system root, some in subfolders,
// with the XDG variables pointing at them (GIO reads the same folders).
struct Tree {
  testing::TempDir dir;
  std::vector<fs::path> roots;
  Tree() {
    fs::path user = dir.path() / "home" / "applications", sys = dir.path() / "sys" / "applications";
    for (int i = 0; i < kEntries; ++i) {
      fs::path folder = (i % 2 ? user : sys) / (i % 5 == 0 ? "Sub" + std::to_string(i % 7) : "");
      fs::create_directories(folder);
      std::ofstream(folder / ("app" + std::to_string(i) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=App " << i << "\nName[zh_CN]=应用" << i
          << "\nExec=true %U\nIcon=app" << i << "\nCategories=Utility;\n";
    }
    setenv("XDG_DATA_HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path() / "sys").c_str(), 1);
    roots = {user, sys};
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// Each side runs cold in a fresh child process (GIO keeps what it read for
// the life of a process); the child times its own work and reports it.
template <typename Work>
void cold_in_child(benchmark::State& state, Work work) {
  tree();
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      auto t0 = std::chrono::steady_clock::now();
      work();
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (void)!write(fds[1], &s, sizeof s);
      _exit(0);
    }
    double s = 0;
    (void)!read(fds[0], &s, sizeof s);
    close(fds[0]);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(s);
  }
}

void BM_ListApps1000(benchmark::State& state) {
  cold_in_child(state, [] {
    auto desktop = platform::gtk::make_gtk_desktop_apps();
    benchmark::DoNotOptimize(apps::scan_applications(tree().roots, *desktop));
  });
}
BENCHMARK(BM_ListApps1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GAppInfoGetAll1000(benchmark::State& state) {
  cold_in_child(state, [] {
    GList* all = g_app_info_get_all();
    int shown = 0;
    for (GList* l = all; l; l = l->next) shown += g_app_info_should_show(G_APP_INFO(l->data)) ? 1 : 0;
    benchmark::DoNotOptimize(shown);
    g_list_free_full(all, g_object_unref);
  });
}
BENCHMARK(BM_GAppInfoGetAll1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
