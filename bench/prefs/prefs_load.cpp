// load_prefs of a full prefs.json: every key away from its default, several
// engines and media folders, panel offsets and lists. Target: under 0.2 ms
// per call (it is read on hot paths, with no cache).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "prefs/prefs_file.h"
#include "prefs/sanitize.h"
#include "support/temp_dir.h"

namespace {

// Starts from default_prefs, overrides fields with literals and returns the record through
// sanitize_prefs, so the file on disk holds the sanitized values and not the raw ones set here.
tavix::AppPrefs full_record() {
  tavix::AppPrefs p = tavix::default_prefs();
  p.iconSize = 40;
  p.theme = "dark";
  p.lang = "en";
  p.dockStyle = "center";
  p.serverUrl = "https://sync.example.com";
  p.syncKey = "0123456789abcdef0123456789abcdef";
  p.phoneHost = "192.168.1.20";
  p.searchWidth = "two-thirds";
  for (int i = 0; i < 5; ++i) p.searchEngines.push_back({"Engine " + std::to_string(i), "https://e" + std::to_string(i) + ".example/s?q={q}"});
  p.hotkey = "Ctrl+Alt+Space";
  p.notebookDir = "/home/user/Documents/Notes";
  p.ctxGroups = "site,explorer";
  p.ctxExclude = "code.exe,chrome.exe,msedge.exe,firefox.exe";
  p.selectMenuExclude = "code.exe,wezterm.exe";
  p.edgeHotkeyLeft = "Ctrl+Win+K";
  p.edgeHotkeyRight = "Ctrl+Alt+Left";
  p.longPressHotkey = "Ctrl+Shift";
  p.pinnedPanels = "search,clipboard,vault";
  p.minimizeOnBlur = "notebook,medialib";
  p.panelPos = "search:-51,40;clipboard:10,10;vault:12,-30;media:4,4";
  for (int i = 0; i < 8; ++i) p.mediaRoots.push_back({"Folder " + std::to_string(i), "/srv/media/folder" + std::to_string(i)});
  return tavix::prefs::sanitize_prefs(p);
}

void BM_LoadPrefs(benchmark::State& state) {
  // Has to outlive the timed loop, because each iteration reads prefs.json again from this
  // directory.
  tavix::testing::TempDir dir;
  const std::filesystem::path cfg = dir.path();
  // The file is written once, before timing starts. SkipWithError only marks the run as failed and
  // does not leave the function, hence the return.
  if (!tavix::prefs::write_prefs(cfg, full_record()).ok()) {
    state.SkipWithError("cannot write prefs.json");
    return;
  }
  // Reports the size of the file, since the time per call only means something beside the bytes
  // read.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(tavix::prefs::prefs_path(cfg)));
  for (auto _ : state) benchmark::DoNotOptimize(tavix::prefs::load_prefs(cfg));
}
BENCHMARK(BM_LoadPrefs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
