// The icon cache's page answer and the link-tag scanner against the plain
// work they are made of, side by side in one run (targets in README.md).
#include <benchmark/benchmark.h>

#include <strings.h>

#include <cstring>
#include <random>

#include "core/fileio.h"
#include "core/log.h"
#include "icon/cache.h"
#include "icon/discover.h"
#include "icon/service.h"
#include "records/codec.h"
#include "records/icons.h"
#include "support/temp_dir.h"

namespace {
using namespace tavix;
using namespace tavix::icon;
namespace fs = std::filesystem;

constexpr int kSites = 100;

// 100 sites with PNG icons of 2 to 14 KB in a configuration folder, as a
// refresh leaves them.
struct Cache {
  testing::TempDir dir;
  std::vector<std::string> urls;
  std::vector<std::string> hashes;
  Cache() {
    std::mt19937 rng(25);
    std::vector<std::pair<std::string, IconEntry>> entries;
    for (int i = 0; i < kSites; ++i) {
      std::string bytes("\x89PNG\r\n\x1A\n", 8);
      bytes.resize(2048 + 128 * i);
      for (std::size_t j = 8; j < bytes.size(); ++j) bytes[j] = static_cast<char>(rng());
      std::string h = icon_file_hash(bytes);
      (void)write_icon_file(dir.path(), h, bytes);
      std::string key = "https://site" + std::to_string(i) + ".example/";
      entries.push_back({key, IconEntry{h, "image/png", key + "favicon.png", 1700000000, false}});
      urls.push_back(key);
      hashes.push_back(h);
    }
    (void)merge_icons_json(dir.path(), entries);
    // The answer's log line is not what is measured.
    set_log_sink([](std::string_view) {});
  }
  std::unique_ptr<IconService> service() const {
    IconService::Options o;
    o.config = dir.path();
    return std::make_unique<IconService>(std::move(o));
  }
};

const Cache& cache() {
  static Cache c;
  return c;
}

// The cached_icons row's call with an empty memo (a fresh service);
// with_text adds the compact text the row sends.
void cached_cold(benchmark::State& st, bool with_text) {
  const Cache& c = cache();
  for (auto _ : st) {
    st.PauseTiming();
    auto s = c.service();
    st.ResumeTiming();
    IconAnswers answer = s->cached_icon_answers(c.urls);
    if (with_text) {
      std::string text = icon_answers_json(answer);
      benchmark::DoNotOptimize(text);
    }
    benchmark::DoNotOptimize(answer);
    st.PauseTiming();
    answer.clear();
    s.reset();
    st.ResumeTiming();
  }
}
void BM_CachedIcons100Cold(benchmark::State& st) { cached_cold(st, false); }
BENCHMARK(BM_CachedIcons100Cold)->Unit(benchmark::kMicrosecond);
void BM_CachedIcons100ColdText(benchmark::State& st) { cached_cold(st, true); }
BENCHMARK(BM_CachedIcons100ColdText)->Unit(benchmark::kMicrosecond);

// Baseline: read, sniff and Base64-encode the same 100 files.
void BM_ReadSniffBase64Loop100(benchmark::State& st) {
  const Cache& c = cache();
  const fs::path folder = c.dir.path() / "icons";
  for (auto _ : st) {
    std::size_t total = 0;
    for (const auto& h : c.hashes) {
      FileRead r = read_file(folder / h);
      auto mime = sniff_image_mime(r.bytes);
      std::string data = icon_data_url(*mime, r.bytes);
      total += data.size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadSniffBase64Loop100)->Unit(benchmark::kMicrosecond);

// The row with every picture in the memo: the call and its page text.
void BM_CachedIcons100Warm(benchmark::State& st) {
  const Cache& c = cache();
  auto s = c.service();
  (void)s->cached_icon_answers(c.urls);
  for (auto _ : st) {
    std::string text = icon_answers_json(s->cached_icon_answers(c.urls));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CachedIcons100Warm)->Unit(benchmark::kMicrosecond);

// Baseline: serialising the same answer alone.
void BM_SerialiseAnswer100(benchmark::State& st) {
  const Cache& c = cache();
  const IconDataMap answer = c.service()->cached_icons(c.urls);
  for (auto _ : st) {
    std::string text = write_compact(answer);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerialiseAnswer100)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

// An ordinary page of about 2 MB: a head with the usual links and metas,
// then a long body of tagged text with attributes and a script or two.
std::string ordinary_page() {
  std::string p =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Example</title>"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"preconnect\" href=\"https://cdn.example.com\">"
      "<link rel=\"stylesheet\" href=\"/assets/site.css?v=3\" media=\"all\">"
      "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32.png\">"
      "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\">"
      "<link rel=\"manifest\" href=\"/site.webmanifest\">"
      "<script>window.dataLayer=window.dataLayer||[];function g(){dataLayer.push(arguments)}</script>"
      "</head><body><div id=\"app\">";
  int i = 0;
  while (p.size() < kPageBytes) {
    p += "<div class=\"card item-" + std::to_string(i) + "\" data-id=\"" + std::to_string(i * 7) +
         "\"><h3><a href=\"/post/" + std::to_string(i) +
         "\" title=\"A post\">Post title number " + std::to_string(i) +
         "</a></h3><p class=\"lead\">Some ordinary text of a page, with <b>bold</b> and <i>italic</i> words, "
         "links to <a href=\"https://other.example/\">other places</a> and a few numbers 3 &lt; 4.</p>"
         "<img src=\"/img/" + std::to_string(i) + ".jpg\" alt=\"\" loading=\"lazy\" width=\"320\" height=\"180\"></div>\n";
    if (++i % 500 == 0) p += "<script>(function(){var x=1;if(x<2){x++}})();</script>\n";
  }
  p += "</div></body></html>";
  return p;
}

void BM_ScanLinkTagsOrdinary2MB(benchmark::State& st) {
  const std::string page = ordinary_page();
  for (auto _ : st) {
    auto tags = scan_link_tags(page);
    benchmark::DoNotOptimize(tags);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page.size()));
}
BENCHMARK(BM_ScanLinkTagsOrdinary2MB)->Unit(benchmark::kMillisecond);

// Baseline: one case-insensitive search for "<link" over the same page,
// counting every match.
void BM_FindLinkCaseless2MB(benchmark::State& st) {
  const std::string page = ordinary_page();
  for (auto _ : st) {
    std::size_t found = 0;
    const char* p = page.data();
    const char* end = p + page.size();
    while (p + 5 <= end) {
      const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
      if (!lt) break;
      p = static_cast<const char*>(lt);
      if (end - p >= 5 && strncasecmp(p + 1, "link", 4) == 0) ++found;
      ++p;
    }
    benchmark::DoNotOptimize(found);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page.size()));
}
BENCHMARK(BM_FindLinkCaseless2MB)->Unit(benchmark::kMillisecond);

// The adversarial page: 2 MB of "<link a" with no ">" anywhere.
void BM_ScanLinkTagsAdversarial2MB(benchmark::State& st) {
  std::string page;
  while (page.size() < kPageBytes) page += "<link a";
  for (auto _ : st) {
    auto tags = scan_link_tags(page);
    benchmark::DoNotOptimize(tags);
  }
}
BENCHMARK(BM_ScanLinkTagsAdversarial2MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
