// build_select_cards over 10,000 selections with 20 plug-ins, beside bare
// pcre2_match of the same compiled patterns (the six built-in ones and the
// plug-ins') on the same texts, in one run. Target: the cards at most 1.5×
// the bare matches.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <unistd.h>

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

std::string plugin_pattern(int i) {
  static const char* kinds[] = {"\\d{4,}", "[A-Z]{2,}-\\d+", "(\\w+)@(\\w+)", "v\\d+\\.\\d+", "#\\d+"};
  return std::string(kinds[i % 5]) + "|x" + std::to_string(i);
}

std::vector<std::string> texts() {
  std::vector<std::string> out;
  const char* shapes[] = {"京A12345", "someone@example.com", "#a1b2c3", "example.org/path?q=1", "issue #1234 is open",
                          "JIRA-4411 fixed in v2.31", "一段普通的中文文字，随便选中的", "/usr/share/doc", "hello world",
                          "call 13800138000 now"};
  for (int i = 0; i < 10000; ++i) out.push_back(std::string(shapes[i % 10]) + (i % 3 ? "" : " " + std::to_string(i)));
  return out;
}

struct Fixture {
  fs::path dir;
  std::vector<std::string> input = texts();
  Fixture() {
    dir = fs::temp_directory_path() / ("tavix-bench-select-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < 20; ++i) {
      std::ofstream(dir / ("p" + std::to_string(i) + ".json"))
          << "{\"name\":\"p" << i << "\",\"priority\":" << (i % 7) * 5 << ",\"match\":{\"pattern\":\""
          << [&] {
               std::string p = plugin_pattern(i), e;
               for (char c : p) {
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
  static Fixture f;
  return f;
}

void BM_BuildSelectCards(benchmark::State& state) {
  tavix::set_log_sink([](std::string_view) {});
  Fixture& f = fixture();
  TextActions plugins(f.dir);
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& t : f.input) {
      CardInputs in;
      in.engine = "Google";
      in.plugins = plugins.cards(t);
      in.path_exists = [](const std::string&) { return false; };  // the disk is not what is measured
      n += build_select_cards(t, std::move(in)).size();
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_BarePcre2(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<pcre2_code*> codes;
  auto compile = [&](const std::string& p, bool ci) {
    int err = 0;
    PCRE2_SIZE off = 0;
    codes.push_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                  PCRE2_UTF | PCRE2_UCP | (ci ? PCRE2_CASELESS : 0), &err, &off, nullptr));
  };
  for (int i = 0; i < 6; ++i) compile(kBuiltins[i], i == 0);
  for (int i = 0; i < 20; ++i) compile(plugin_pattern(i), false);
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& t : f.input) {
      for (pcre2_code* c : codes) {
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(c, nullptr);
        n += pcre2_match(c, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, md, nullptr) > 0;
        pcre2_match_data_free(md);
      }
    }
    benchmark::DoNotOptimize(n);
  }
  for (pcre2_code* c : codes) pcre2_code_free(c);
}

BENCHMARK(BM_BuildSelectCards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePcre2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
