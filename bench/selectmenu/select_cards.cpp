// build_select_cards over 10,000 selections with 20 plug-ins, beside bare
// pcre2_match of the same compiled patterns (the six built-in ones and the
// plug-ins') on the same texts, in one run, the sides by turns pass by
// pass. Target: the cards at most 1.5× the bare matches.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "selectmenu/cards.h"
#include "selectmenu/plugins.h"

namespace {

namespace fs = std::filesystem;
using namespace tavix::selectmenu;

// The six built-in patterns as the classifier compiles them.
const char* kBuiltins[] = {
    "^[京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼使领][A-Z][A-Z0-9]{5,6}[学警挂港澳]?$",
    "^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}$",
    "^(?:[A-Za-z]:[\\\\/]|\\\\\\\\|%[A-Za-z0-9_.() ]+%[\\\\/]|/).+$",
    "^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$",
    "^(?:[A-Za-z][A-Za-z0-9+.\\-]*://)?(?:[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?\\.)+[A-Za-z]{2,}(?::[0-9]{1,5})?(?:[/?#][^\\s]*)?$",
    "^.+$",
};

// Picks one of five pattern shapes by i % 5 and adds an alternative that makes each of the 20
// patterns distinct: i = 7 gives "(\w+)@(\w+)|x7".
std::string plugin_pattern(int i) {
  static const char* kinds[] = {"\\d{4,}", "[A-Z]{2,}-\\d+", "(\\w+)@(\\w+)", "v\\d+\\.\\d+", "#\\d+"};
  return std::string(kinds[i % 5]) + "|x" + std::to_string(i);
}

std::vector<std::string> texts() {
  std::vector<std::string> out;
  const char* shapes[] = {"京A12345", "someone@example.com", "#a1b2c3", "example.org/path?q=1", "issue #1234 is open",
                          "JIRA-4411 fixed in v2.31", "一段普通的中文文字，随便选中的", "/usr/share/doc", "hello world",
                          "call 13800138000 now"};
  // Every third text gets its index appended, which breaks some anchored matches: i = 10 stays
  // "京A12345" and matches the first built-in pattern, while i = 0 becomes "京A12345 0" and does
  // not. As 10 and 3 share no factor, each shape occurs in both forms.
  for (int i = 0; i < 10000; ++i) out.push_back(std::string(shapes[i % 10]) + (i % 3 ? "" : " " + std::to_string(i)));
  return out;
}

struct Fixture {
  fs::path dir;
  std::vector<std::string> input = texts();
  Fixture() {
    // The process id keeps the folders of benchmarks running at the same time apart.
    dir = fs::temp_directory_path() / ("tavix-bench-select-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < 20; ++i) {
      // The stream is a temporary, so each file is flushed and closed at the end of this
      // statement. Priorities cycle through 0, 5, ... 30, so some plug-ins share one.
      std::ofstream(dir / ("p" + std::to_string(i) + ".json"))
          << "{\"name\":\"p" << i << "\",\"priority\":" << (i % 7) * 5 << ",\"match\":{\"pattern\":\""
          << [&] {
               std::string p = plugin_pattern(i), e;
               for (char c : p) {
                 // JSON needs each backslash doubled: \d{4,} is written as \\d{4,}. The patterns
                 // contain no quotes, so nothing else needs escaping.
                 if (c == '\\') e += "\\\\";
                 else e += c;
               }
               return e;
             }()
          << "\",\"mode\":\"find\"},\"items\":[{\"label\":\"{text}\",\"action\":{\"type\":\"copy\"}}]}";
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  // Built on the first call and destroyed at normal exit, after the locals of main, so the plug-in
  // folder outlasts the TextActions that was given its path.
  static Fixture f;
  return f;
}

// One pass of each side over the 10,000 texts; the count keeps the work.
std::size_t cards_pass(TextActions& plugins, const std::vector<std::string>& input) {
  std::size_t n = 0;
  for (const auto& t : input) {
    CardInputs in;
    in.engine = "Google";
    // The plug-in matching happens inside the timed pass, so it counts toward the cards' side.
    in.plugins = plugins.cards(t);
    in.path_exists = [](const std::string&) { return false; };  // the disk is not what is measured
    n += build_select_cards(t, std::move(in)).size();
  }
  return n;
}

std::size_t bare_pass(const std::vector<pcre2_code*>& codes, const std::vector<std::string>& input) {
  std::size_t n = 0;
  for (const auto& t : input) {
    for (pcre2_code* c : codes) {
      // Match data is created and freed for each match and is part of the bare cost. Sized from
      // the pattern, it has room for all groups, so a match returns a positive count and never 0;
      // no match or an error is negative and adds nothing.
      pcre2_match_data* md = pcre2_match_data_create_from_pattern(c, nullptr);
      n += pcre2_match(c, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, md, nullptr) > 0;
      pcre2_match_data_free(md);
    }
  }
  return n;
}

struct Sample {
  double wall_ms, cpu_ms;
};

template <typename F>
Sample timed(F&& f) {
  timespec c0{}, c1{};
  // Counts the CPU time of the calling thread only; work done on another thread would show up in
  // the wall time alone.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  auto w0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  auto w1 = std::chrono::steady_clock::now();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  // The nanosecond difference may be negative, which the sum absorbs: from 1.9 s to 2.1 s is 1000
  // - 800 = 200 ms.
  double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) * 1e3 + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e6;
  return {std::chrono::duration<double, std::milli>(w1 - w0).count(), cpu};
}

// Takes a copy, so the caller's order is kept. Needs at least one value; 15 values give the
// eighth, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Usage: bench_select_cards [PAIRS] (default 15). The sides take turns pass
// by pass, each first every other time; the first pair warms both up. Exit
// status 0 when the cards' median pass is at most 1.5x the bare one.
int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 2, so the medians always have samples.
  int pairs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 15;
  tavix::set_log_sink([](std::string_view) {});
  Fixture& f = fixture();
  TextActions plugins(f.dir);
  std::vector<pcre2_code*> codes;
  auto compile = [&](const std::string& p, bool ci) {
    int err = 0;
    PCRE2_SIZE off = 0;
    codes.push_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                  PCRE2_UTF | PCRE2_UCP | (ci ? PCRE2_CASELESS : 0), &err, &off, nullptr));
  };
  // Only the first built-in pattern is compiled caseless.
  for (int i = 0; i < 6; ++i) compile(kBuiltins[i], i == 0);
  for (int i = 0; i < 20; ++i) compile(plugin_pattern(i), false);

  std::vector<double> cards_wall, cards_cpu, bare_wall, bare_cpu;
  // Runs one pair more than asked, because pair 0 is dropped below: 15 leaves 15 samples a side
  // out of 16 pairs.
  for (int i = 0; i <= pairs; ++i) {
    Sample c{}, b{};
    if (i % 2 == 0) {
      c = timed([&] { return cards_pass(plugins, f.input); });
      b = timed([&] { return bare_pass(codes, f.input); });
    } else {
      b = timed([&] { return bare_pass(codes, f.input); });
      c = timed([&] { return cards_pass(plugins, f.input); });
    }
    if (i == 0) continue;
    cards_wall.push_back(c.wall_ms);
    cards_cpu.push_back(c.cpu_ms);
    bare_wall.push_back(b.wall_ms);
    bare_cpu.push_back(b.cpu_ms);
  }
  for (pcre2_code* c : codes) pcre2_code_free(c);
  double cw = median(cards_wall), bw = median(bare_wall), cc = median(cards_cpu), bc = median(bare_cpu);
  std::printf("build_select_cards over %zu selections, 20 plug-ins, %d passes a side (medians):\n", f.input.size(),
              pairs);
  std::printf("  cards %.1f ms (CPU %.1f ms); bare pcre2_match %.1f ms (CPU %.1f ms); ratio %.2fx (CPU %.2fx), "
              "target 1.5x\n",
              cw, cc, bw, bc, cw / bw, cc / bc);
  // Wall time alone decides the exit status; the CPU ratio is only printed. 150 ms against 100 ms
  // still passes, 151 ms does not.
  return cw / bw <= 1.5 ? 0 : 1;
}
