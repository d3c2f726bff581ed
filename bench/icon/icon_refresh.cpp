// One background refresh run over the sites given on the command line, as
// the program runs it (curl at its fixed path, four workers, a fresh
// configuration folder); prints the run's wall time in milliseconds and the
// number of sites that got an icon. Driven by refresh_vs_curl.sh.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "icon/cache.h"
#include "icon/fetch.h"
#include "icon/refresh.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  using namespace tavix;
  std::vector<std::string> urls(argv + 1, argv + argc);
  set_log_sink([](std::string_view) {});
  testing::TempDir dir;
  icon::CurlNet net;
  icon::RunOptions o;
  o.config = dir.path();
  o.net = &net;
  o.now = [] { return std::uint64_t{1700000000}; };
  const auto jobs = icon::build_icon_jobs(urls, {}, {});
  const auto t0 = std::chrono::steady_clock::now();
  icon::run_icon_refresh(jobs, o);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.1f %zu\n", ms, icon::load_icons_json(dir.path()).size());
  return 0;
}
