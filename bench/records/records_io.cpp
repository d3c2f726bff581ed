// Reading and writing the two largest files of the program through the
// record layer, against nlohmann's plain parse and dump of the same bytes.
// Target: the strict reader costs at most 1.5x the plain parse.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "records/clip.h"
#include "records/item.h"

namespace {

// Builds the same items on each run. Every fifth one is "local" with command, cwd and port filled;
// the rest are "website" with those left empty or 0. For n = 1000 that makes 200 local items.
std::vector<tavix::Item> make_items(int n) {
  std::vector<tavix::Item> items;
  for (int i = 0; i < n; ++i) {
    tavix::Item it;
    // The LL constant keeps the sum in 64 bits; the result is a 19-digit id held as a string.
    it.id = std::to_string(1718000000000000000LL + i);
    it.name = "站点 " + std::to_string(i);
    it.url = "https://example" + std::to_string(i) + ".org/path?q=1";
    it.color = "#58a6ff";
    it.kind = i % 5 == 0 ? "local" : "website";
    it.command = i % 5 == 0 ? "npm run dev -- --port " + std::to_string(3000 + i) : "";
    it.cwd = i % 5 == 0 ? "C:\\work\\project" + std::to_string(i) : "";
    // The cast to 16 bits loses nothing at the size used here: the last local item of 1000 is i =
    // 995, port 3995.
    it.port = static_cast<std::uint16_t>(i % 5 == 0 ? 3000 + i : 0);
    it.badgeColor = "#f47067";
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<tavix::ClipEntry> make_clips(int n) {
  std::vector<tavix::ClipEntry> clips;
  for (int i = 0; i < n; ++i) {
    tavix::ClipEntry e;
    e.id = "18f2c3d4e5f-" + std::to_string(i);
    e.kind = i % 10 == 0 ? "files" : "text";
    // The newline, quotes and tab must be escaped in JSON, so the writers and readers are timed on
    // escape handling and multi-byte text too, not only on plain copying.
    e.text = "复制的文本 " + std::to_string(i) + "\nsecond line with \"quotes\" and a tab\t.";
    if (e.kind == "files") e.files = {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\b.png"};
    // Counts bytes, not characters. This and the hash below read text and kind, so both must be
    // set first.
    e.size = e.text.size();
    e.hash = tavix::clip_content_hash(e.kind, e.text);
    e.at = 1718000000000ULL + i;
    clips.push_back(std::move(e));
  }
  return clips;
}

// T is named by the caller because it cannot be deduced from the text.
template <class T>
void strict_read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = tavix::read_json_text<T>(text);
    // A failed read marks the benchmark as an error, so the time of a rejected text is not
    // mistaken for a result.
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Total bytes are iterations times text size: 1,000 iterations over 300,000 bytes count as
  // 300,000,000. plain_parse counts the same way, which makes the two throughputs comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void plain_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void record_write(benchmark::State& state, const T& records) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The records do not change between iterations, so the size of the last output stands for all
    // of them.
    std::string out = tavix::write_pretty(records);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void plain_dump(benchmark::State& state, const std::string& text) {
  // Parsed outside the loop, so only the dump is timed, as record_write times only the writing of
  // records already in memory.
  auto j = nlohmann::json::parse(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump(2);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Globals of one source file are initialized from top to bottom, so each record list must stay
// above the text made from it. All four are ready before main, outside the timing.
const auto kItems = make_items(1000);
const std::string kItemsText = tavix::write_pretty(kItems);
const auto kClips = make_clips(5000);
const std::string kClipsText = tavix::write_pretty(kClips);

void BM_ItemsStrictRead(benchmark::State& s) { strict_read<std::vector<tavix::Item>>(s, kItemsText); }
void BM_ItemsPlainParse(benchmark::State& s) { plain_parse(s, kItemsText); }
void BM_ItemsWrite(benchmark::State& s) { record_write(s, kItems); }
void BM_ItemsPlainDump(benchmark::State& s) { plain_dump(s, kItemsText); }
void BM_ClipsStrictRead(benchmark::State& s) { strict_read<std::vector<tavix::ClipEntry>>(s, kClipsText); }
void BM_ClipsPlainParse(benchmark::State& s) { plain_parse(s, kClipsText); }
void BM_ClipsWrite(benchmark::State& s) { record_write(s, kClips); }
void BM_ClipsPlainDump(benchmark::State& s) { plain_dump(s, kClipsText); }

BENCHMARK(BM_ItemsStrictRead);
BENCHMARK(BM_ItemsPlainParse);
BENCHMARK(BM_ItemsWrite);
BENCHMARK(BM_ItemsPlainDump);
BENCHMARK(BM_ClipsStrictRead);
BENCHMARK(BM_ClipsPlainParse);
BENCHMARK(BM_ClipsWrite);
BENCHMARK(BM_ClipsPlainDump);

}  // namespace

BENCHMARK_MAIN();
