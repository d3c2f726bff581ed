// One installer download through the updater, as the program runs it: the
// check against the loopback server, then start_installer_download to the
// end of the verification (the last push). Prints the seconds taken by the
// download and its checks.
//
//   bench_updater_download <server base> <folder>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "records/codec.h"
#include "updater/updater.h"

using namespace tavix;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <server base> <folder>\n", argv[0]);
    return 2;
  }
  platform::TaskRuntime runtime;
  std::mutex mu;
  std::condition_variable cv;
  UpdateStatus last;
  bool have = false;
  updater::UpdaterDeps d;
  d.config = argv[2];
  d.current = "0.0.1";
  std::string base = argv[1];
  d.product_site = base;
  d.server_url = [base] { return base; };
  d.english = [] { return false; };
  d.push = [&](std::string json) {
    auto st = read_json_text<UpdateStatus>(json);
    if (!st.ok()) return;
    std::lock_guard lk(mu);
    last = *st;
    have = true;
    cv.notify_all();
  };
  d.runtime = &runtime;
  updater::Updater up(std::move(d));
  auto wait_until = [&](auto pred) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return have && pred(last); });
  };
  up.start_update_check();
  wait_until([](const UpdateStatus& s) { return !s.checking; });
  if (!up.snapshot().info) {
    std::fprintf(stderr, "no offer: %s\n", up.snapshot().error.c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  up.start_installer_download();
  wait_until([](const UpdateStatus& s) { return !s.downloading && (s.progress == 100 || !s.error.empty()); });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto st = up.snapshot();
  if (!st.error.empty() || st.path.empty()) {
    std::fprintf(stderr, "download failed: %s\n", st.error.c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
