// Icons for 200 installed applications through the program (entries read,
// icon theme at 48 px, GdkPixbuf, alpha repair, BMP files, appicons.json)
// beside loading the same 200 icons through the icon theme alone. Needs a
// display: run under xvfb-run (README.md).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/service.h"
#include "platform/fake_shell.h"
#include "platform/gtk/desktop_apps_gtk.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {
using namespace tavix;
namespace fs = std::filesystem;

constexpr int kEntries = 200;

// 200 icon names of the installed Adwaita theme, each in one desktop entry.
struct Entries {
  testing::TempDir dir;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  Entries() {
    for (const auto& e : fs::recursive_directory_iterator("/usr/share/icons/Adwaita/48x48")) {
      if (e.path().extension() != ".png") continue;
      names.push_back(e.path().stem().string());
      if (names.size() == kEntries) break;
    }
    fs::create_directories(dir / "applications");
    for (std::size_t i = 0; i < names.size(); ++i) {
      fs::path p = dir / "applications" / ("a" + std::to_string(i) + ".desktop");
      std::ofstream(p) << "[Desktop Entry]\nType=Application\nName=A" << i << "\nExec=true\nIcon=" << names[i] << "\n";
      paths.push_back(p.string());
    }
  }
};
Entries& entries() {
  static Entries e;
  return e;
}

void BM_AppIcons200(benchmark::State& state) {
  auto desktop = platform::gtk::make_gtk_desktop_apps();
  platform::FakeShell shell;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir config;
    auto runtime = std::make_unique<platform::TaskRuntime>(platform::TaskRuntime::Options{});
    apps::AppsService::Options o;
    o.config = config.path();
    o.desktop = desktop.get();
    o.shell = &shell;
    o.runtime = runtime.get();
    apps::AppsService s(o);
    state.ResumeTiming();
    auto found = s.app_icons(entries().paths);
    runtime.reset();  // joins the extraction job
    benchmark::DoNotOptimize(found);
    if (apps::load_appicons(config.path()).size() != entries().paths.size()) state.SkipWithError("icons missing");
  }
}
BENCHMARK(BM_AppIcons200)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh theme object each time: the default one keeps every loaded
// picture, which the program's side (reading the files) does not have.
void BM_IconThemeAlone200(benchmark::State& state) {
  for (auto _ : state) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk_icon_theme_set_screen(theme, gdk_screen_get_default());
    int loaded = 0;
    for (const auto& n : entries().names) {
      GdkPixbuf* pb = gtk_icon_theme_load_icon(theme, n.c_str(), 48, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (pb) {
        ++loaded;
        g_object_unref(pb);
      }
    }
    benchmark::DoNotOptimize(loaded);
    g_object_unref(theme);
  }
}
BENCHMARK(BM_IconThemeAlone200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
