// The floor under the guide thread's figure: a LoopThread whose body only
// waits 20 ms at a time on its stop token (the guide's wait, without a
// pass), measured like the guide thread over the same seconds. On a machine
// where this alone costs 0.1 % of a core, no 20 ms poller gets under it.
//
//   bench_select_idle_waiter SECONDS
//
// Prints "<ticks> <clock ticks per second> <seconds> <runtime ns>" as
// pointer_bench.py prints the guide thread's.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/loop_thread.h"

namespace {

// utime + stime (clock ticks) and the run time (ns) of one thread.
std::pair<long, long long> thread_cpu(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  std::ifstream sched("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long ns = 0;
  sched >> ns;
  return {ticks, ns};
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::atomic<long> tid{0};
  tavix::platform::LoopThread t;
  auto st = t.start("idle-waiter", [&](const tavix::platform::StopToken& token) {
    tid = static_cast<long>(syscall(SYS_gettid));
    while (!token.stop_requested() && !token.wait_for(std::chrono::milliseconds(20))) {
    }
  });
  if (!st.ok()) return 2;
  while (tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto [t0, n0] = thread_cpu(tid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  auto [t1, n1] = thread_cpu(tid);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %ld %.3f %lld\n", t1 - t0, sysconf(_SC_CLK_TCK), took, n1 - n0);
  t.request_stop();
  return t.stop_and_join(std::chrono::seconds(1)) ? 0 : 1;
}
