// The notes' page commands beside the plain tools that do the same work, on
// the tree bench/notes/make_tree.py writes (bench/notes/run.sh makes it and
// passes its folder first):
//
//   bench_notes ROOT [benchmark flags]
//
// Each command goes through the program's own dispatcher on a fake desktop
// (the path a page call takes once the bridge has handed it over), with the
// preference notebookDir naming ROOT. The two sides of a comparison take
// turns sample by sample, the one that goes first changing each time, so
// the machine's load falls on both alike; the counters are the medians (the
// picture's peak is the highest of its samples).
//
// - list_notebooks against `fdfind -j1 -t f -e md -e markdown . ROOT`;
// - search_notes with the index built, and the first search of a program
//   (a fresh worker and cache, the files in the page cache), against
//   `rg -j1 -F -i -l TERM ROOT`, for an English and a Chinese term; the
//   first search also gives the heap the index holds against the notes'
//   bytes;
// - save_asset of a 32 MiB picture, its payload text already in memory:
//   how far the call raises the peak resident set over where it stood.
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "core/log.h"
#include "core/run_captured.h"
#include "prefs/prefs_file.h"
#include "support/test_program.h"

namespace {
using namespace tavix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;
std::uint64_t g_corpus = 0;  // the notes' bytes

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A tool run to its end with its output read, as the command's answer is.
struct Tool {
  std::string exe;
  std::vector<std::string> args;
  std::string out;
  bool ok = false;
  double run() {
    auto t0 = Clock::now();
    auto r = run_captured(exe, args, 256u << 20, std::chrono::seconds(60));
    double ms = ms_since(t0);
    ok = r.started && r.exit_code == 0;
    out = std::move(r.out);
    return ms;
  }
  std::size_t lines() const { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }
};

Tool fd_tool() { return {"/usr/bin/fdfind", {"-j1", "-t", "f", "-e", "md", "-e", "markdown", ".", g_root.string()}}; }
Tool rg_tool(const std::string& term) { return {"/usr/bin/rg", {"-j1", "-F", "-i", "-l", term, g_root.string()}}; }

// A whole program on a fake desktop whose notes root is `root`.
struct NotesProgram {
  testing::ProgramRig rig;
  std::string answer;
  explicit NotesProgram(const fs::path& root) {
    if (!root.empty()) {
      (void)prefs::update_prefs(rig.config(), [&](AppPrefs& p) { p.notebookDir = root.string(); });
    }
  }
  // One call through the dispatcher, its time in ms; the answer is kept.
  double call(const std::string& name, const std::string& payload, bool* ok) {
    auto t0 = Clock::now();
    auto a = rig.call(name, payload);
    double ms = ms_since(t0);
    *ok = a.ok;
    answer = std::move(a.json);
    return ms;
  }
};

void report(benchmark::State& s, const std::vector<double>& ours, const std::vector<double>& base) {
  double o = median(ours), b = median(base);
  s.counters["ours_ms"] = o;
  s.counters["base_ms"] = b;
  s.counters["ratio"] = b > 0 ? o / b : 0;
}

// Times ours against the baseline each round, the one that goes first
// swapping every round so neither always runs right after the other; the
// benchmark's own time is ours.
template <class Ours, class Base>
void sample_in_turn(benchmark::State& s, Ours ours, Base base) {
  std::vector<double> ours_ms, base_ms;
  bool first = false;
  for (auto _ : s) {
    first = !first;
    double o = 0, b = 0;
    if (first) o = ours();
    b = base();
    if (!first) o = ours();
    ours_ms.push_back(o);
    base_ms.push_back(b);
    s.SetIterationTime(o / 1000);
  }
  report(s, ours_ms, base_ms);
}

std::size_t notes_listed(const std::string& list_json) {
  auto j = nlohmann::json::parse(list_json, nullptr, false);
  if (!j.is_object()) return 0;
  std::size_t n = j["loose"].size();
  for (const auto& b : j["books"]) n += b["notes"].size();
  return n;
}

void BM_ListNotebooksVsFd(benchmark::State& s) {
  NotesProgram p(g_root);
  Tool fd = fd_tool();
  bool ok = false;
  p.call("list_notebooks", "{}", &ok);
  fd.run();
  // Both sides see the same notes, so they do the same work.
  if (!ok || !fd.ok || notes_listed(p.answer) != fd.lines() || fd.lines() == 0) {
    s.SkipWithError(("the listing and fdfind disagree: " + std::to_string(notes_listed(p.answer)) + " against " +
                     std::to_string(fd.lines()))
                        .c_str());
    return;
  }
  sample_in_turn(s, [&] { return p.call("list_notebooks", "{}", &ok); }, [&] { return fd.run(); });
}

std::string query(const std::string& term) { return nlohmann::json{{"query", term}}.dump(); }

// The index built by one search; then each sample asks again.
void BM_SearchIndexedVsRg(benchmark::State& s, const std::string& term) {
  NotesProgram p(g_root);
  Tool rg = rg_tool(term);
  bool ok = false;
  p.call("search_notes", query(term), &ok);
  rg.run();
  auto hits = nlohmann::json::parse(p.answer, nullptr, false);
  if (!ok || !rg.ok || !hits.is_array() || hits.size() != rg.lines()) {
    s.SkipWithError(("the search and rg disagree: " + p.answer.substr(0, 200)).c_str());
    return;
  }
  sample_in_turn(s, [&] { return p.call("search_notes", query(term), &ok); }, [&] { return rg.run(); });
}
BENCHMARK_CAPTURE(BM_SearchIndexedVsRg, quokka, std::string("quokka"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK_CAPTURE(BM_SearchIndexedVsRg, zh, std::string("袋鼠岛"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

std::size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Each sample a new program: its worker starts with an empty cache and
// reads every note (from the page cache, which the samples of rg keep warm).
void BM_FirstSearchVsRg(benchmark::State& s, const std::string& term) {
  Tool rg = rg_tool(term);
  rg.run();  // the page cache warmed
  std::vector<double> ours, base, index;
  bool first = false;
  for (auto _ : s) {
    first = !first;
    auto p = std::make_unique<NotesProgram>(g_root);
    bool ok = false;
    double o = 0, b = 0;
    if (first) b = rg.run();
    std::size_t before = heap_in_use();
    o = p->call("search_notes", query(term), &ok);
    std::size_t after = heap_in_use();
    if (!first) b = rg.run();
    if (!ok) {
      s.SkipWithError(("the first search failed: " + p->answer).c_str());
      return;
    }
    ours.push_back(o);
    base.push_back(b);
    index.push_back(static_cast<double>(after - before) / static_cast<double>(g_corpus));
    s.SetIterationTime(o / 1000);
  }
  report(s, ours, base);
  s.counters["index_per_corpus_byte"] = median(index);
  s.counters["corpus_mb"] = static_cast<double>(g_corpus) / 1e6;
}
BENCHMARK_CAPTURE(BM_FirstSearchVsRg, quokka, std::string("quokka"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(BM_FirstSearchVsRg, zh, std::string("袋鼠岛"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// The page's payload for a picture of `n` random bytes, as the bridge hands
// it over: one text.
std::string asset_payload(std::size_t n, unsigned seed) {
  std::string out = R"({"book":"默认","ext":"png","bytes":[)";
  out.reserve(n * 4 + 64);
  std::mt19937 gen(seed);
  char num[4];
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    auto r = std::to_chars(num, num + sizeof num, static_cast<unsigned>(gen() & 0xff));
    out.append(num, r.ptr);
  }
  out += "]}";
  return out;
}

long statm_rss_kib() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident set while `fn` runs, in KiB: the kernel's high-water
// mark (reset first) and a sample every half millisecond, whichever is
// higher. The mark alone misses memory handed back with madvise; the
// samples alone miss a peak shorter than their gap.
template <typename F>
long peak_kib_during(F&& fn) {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::atomic<bool> done{false};
  std::atomic<long> sampled{0};
  std::thread sampler([&] {
    while (!done.load()) {
      long now = statm_rss_kib();
      if (now > sampled.load()) sampled.store(now);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  fn();
  done.store(true);
  sampler.join();
  return std::max(sampled.load(), status_kib("VmHWM:"));
}

void BM_SaveAsset32MiB(benchmark::State& s) {
  constexpr std::size_t kPicture = 32u << 20;
  NotesProgram p({});  // its own root in the rig's folder
  bool ok = false;
  p.call("list_notebooks", "{}", &ok);  // makes "默认"
  std::vector<double> added;
  std::size_t text_size = 0;
  unsigned seed = 46;
  for (auto _ : s) {
    // A new picture each time (the same one again is found in the folder and
    // compared instead), its text in memory before the call, as the bridge
    // hands it over.
    std::string payload = asset_payload(kPicture, seed++);
    text_size = payload.size();
    long base = statm_rss_kib();
    testing::CallRecorder rec;
    std::vector<testing::CallRecorder::Answer> a;
    bool routed = true;
    auto t0 = Clock::now();
    long peak = peak_kib_during([&] {
      routed = p.rig.program->invoke(rec.call("save_asset", std::move(payload)));
      if (routed) a = rec.wait_for(1);
    });
    s.SetIterationTime(ms_since(t0) / 1000);
    if (!routed || a.empty() || !a[0].ok) {
      s.SkipWithError(("save_asset failed: " + (a.empty() ? std::string("no answer") : a[0].json)).c_str());
      return;
    }
    added.push_back(static_cast<double>(peak - base) * 1024.0 / static_cast<double>(text_size));
  }
  s.counters["payload_mb"] = static_cast<double>(text_size) / 1e6;
  s.counters["peak_added_per_payload_byte"] = *std::max_element(added.begin(), added.end());
}
BENCHMARK(BM_SaveAsset32MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK(BM_ListNotebooksVsFd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << "usage: bench_notes ROOT [benchmark flags] (bench/notes/run.sh makes ROOT)\n";
    return 2;
  }
  g_root = fs::absolute(argv[1]);
  for (const auto& e : fs::recursive_directory_iterator(g_root)) {
    if (e.is_regular_file()) g_corpus += e.file_size();
  }
  set_log_sink([](std::string_view) {});
  argv[1] = argv[0];
  int n = argc - 1;
  benchmark::Initialize(&n, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
