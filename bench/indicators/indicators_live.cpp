// Indicator hosts against the plain programs they are made of: host start
// to its "ready" frame against bare node printing one line; the memory of
// ten hosts against ten bare node processes reading stdin; a host.http.get
// round trip on loopback against the same curl command run directly.
// Medians of several rounds, printed as ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "indicators/host.h"
#include "core/clock.h"

namespace tavix::embedded {
// Declared by hand, so name and namespace must match the definition or the program does not link.
// service() copies this text into the setup as the hosts' script.
std::string_view indicator_host_js();
}

using namespace tavix;
using namespace tavix::indicators;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Sorts a copy and needs at least one value. For 7 rounds it takes index 3, for 21 index 10.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(SteadyClock::time_point t) { return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count(); }

// An unset variable gives nullopt, one set to nothing gives an empty string. The name is copied
// because getenv needs a terminating zero, which a string_view does not promise.
std::optional<std::string> env(std::string_view n) {
  const char* v = std::getenv(std::string(n).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Builds a service with real processes and a real clock but with no effect on the desktop: open
// does nothing. main waits for the Chinese ready text, which goes with english returning false.
std::unique_ptr<HostService> service(const std::filesystem::path& dir) {
  HostSetup s;
  s.config_dir = dir;
  s.env = env;
  s.launcher = std::make_shared<runs::PosixLauncher>();
  s.temp = std::make_shared<TempFolder>(dir);
  s.open = [](std::string, std::string) {};
  s.english = [] { return false; };
  s.clock = &tavix::real_clock();
  s.script = std::string(embedded::indicator_host_js());
  s.dictionary = "{}";
  return std::make_unique<HostService>(std::move(s));
}

// Pumps until an outcome's text matches; the time it took.
double until_log(NodeHost& h, const std::string& text) {
  // Gives up with -1 after 10 s. Outcomes pumped together with the matching one are dropped, and
  // the 200 microsecond sleep limits how fine the result is.
  auto t0 = SteadyClock::now();
  for (;;) {
    for (auto& o : h.pump(""))
      if (o.text == text) return ms_since(t0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (ms_since(t0) > 10000) return -1;
  }
}

// PSS divides each shared page among the processes that map it, so adding up ten processes does
// not count node's shared code ten times. The colon in the prefix excludes lines such as Pss_Anon.
// A process that is gone counts as 0.
long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

}  // namespace

int main() {
  set_log_sink([](std::string_view) {});
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/tavix-bench-ind-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  auto svc = service(dir);
  // The bare processes below use this same node, so the ratios compare the host's own cost and not
  // two node versions.
  auto node = svc->node_path();
  if (!node) {
    std::puts("no node");
    return 1;
  }
  auto launcher = std::make_shared<runs::PosixLauncher>();

  // 1. start to ready
  std::vector<double> host_ms, bare_ms;
  // Host and bare node take turns within each round, so a slow spell of the machine falls on both.
  // Stopping each process lies outside the measured time.
  for (int round = 0; round < 7; ++round) {
    auto t0 = SteadyClock::now();
    auto h = svc->spawn("bench", "");
    if (until_log(*h.value(), "宿主已就绪") < 0) return 1;
    host_ms.push_back(ms_since(t0));
    h.value()->stop();
    t0 = SteadyClock::now();
    auto b = launcher->launch({*node, "-e", "console.log('ready')"}, "");
    std::string got;
    // Polls at the same 200 microseconds as until_log, which gives both sides the same rounding.
    while (got.find('\n') == std::string::npos && ms_since(t0) < 10000) {
      got += b.value().out->take_text();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bare_ms.push_back(ms_since(t0));
    b.value().child->kill_group(runs::kReapBound);
  }
  double r1 = median(host_ms) / median(bare_ms);
  std::printf("start to ready: host %.1f ms, bare node %.1f ms, ratio %.2f (target <= 1.5)\n", median(host_ms),
              median(bare_ms), r1);

  // 2. PSS of ten
  std::vector<std::unique_ptr<NodeHost>> hosts;
  long host_pss = 0, bare_pss = 0;
  for (int i = 0; i < 10; ++i) {
    auto h = svc->spawn("bench" + std::to_string(i), "");
    until_log(*h.value(), "宿主已就绪");
    hosts.push_back(std::move(h.value()));
  }
  // Lets the hosts finish their start, so that the memory read later is that of idle processes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The pids of the hosts: from /proc, children of this process running node.
  std::vector<runs::Launched> bare;
  // resume() keeps node alive reading stdin; without it the process would end after the script and
  // have no memory to read.
  for (int i = 0; i < 10; ++i) bare.push_back(std::move(launcher->launch({*node, "-e", "process.stdin.resume()"}, "").value()));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // All twenty processes are alive for both sums, so pages shared between the two groups are
  // divided alike. Stopping the hosts earlier would raise the figure for bare node.
  for (auto& b : bare) bare_pss += pss_kib(b.child->pid());
  {
    std::ostringstream cmd;
    // -P keeps to children of this process, and -f looks at the whole command line, where the
    // script's name tells hosts from bare nodes.
    cmd << "pgrep -P " << ::getpid() << " -f indicator-host.js";
    FILE* p = ::popen(cmd.str().c_str(), "r");
    int pid;
    while (p && std::fscanf(p, "%d", &pid) == 1) host_pss += pss_kib(pid);
    if (p) ::pclose(p);
  }
  std::printf("PSS of ten: hosts %ld KiB, bare node %ld KiB, ratio %.2f (target <= 1.2)\n", host_pss, bare_pss,
              bare_pss ? double(host_pss) / double(bare_pss) : 0.0);
  for (auto& h : hosts) h->stop();
  for (auto& b : bare) b.child->kill_group(runs::kReapBound);

  // 3. http.get round trip against curl alone
  int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then writes it back into a, from
  // which the URL is built.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(srv, 16);
  // Serves one connection at a time and sends the same answer whatever was asked. The loop ends
  // only when accept4 fails.
  std::thread server([srv] {
    for (;;) {
      int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      (void)!::read(c, buf, sizeof buf);
      // Content-Length covers the two bytes of "ok", and sizeof ans - 1 leaves out the string's
      // terminating zero.
      static const char ans[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, ans, sizeof ans - 1);
      ::close(c);
    }
  });
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  auto h = svc->spawn("bench", "");
  until_log(*h.value(), "宿主已就绪");
  // One click makes one request and logs only after it has finished, so the time from click to
  // "got" spans the whole round trip.
  h.value()->send("load", "host.onClick(async () => { await host.http.get('" + url + "'); host.log('got'); });");
  std::vector<double> via_host, direct;
  // The same arguments as the host's request, its files in the same folder.
  TempFolder files(dir);
  auto names = files.names("http").value();
  Argv curl = get_argv({{"url", url}}, names, false);
  // get_argv's result lacks the program itself, which has to come first.
  curl.insert(curl.begin(), kCurl);
  // Each round runs the two in the other order, so neither always comes warm.
  for (int round = 0; round < 21; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      auto t0 = SteadyClock::now();
      // Round 0 runs host then curl, round 1 curl then host; each side ends up with 21 samples.
      if ((round + turn) % 2 == 0) {
        h.value()->send("click");
        until_log(*h.value(), "got");
        via_host.push_back(ms_since(t0));
      } else {
        (void)runs::run_capture(curl);
        direct.push_back(ms_since(t0));
      }
    }
  }
  std::vector<double> bare_click;
  // The new handler logs without a request, so these clicks show what messaging and polling cost
  // alone. The figure is printed for reference and not subtracted from the ratio.
  h.value()->send("load", "host.onClick(() => host.log('got'));");
  for (int round = 0; round < 15; ++round) {
    auto t0 = SteadyClock::now();
    h.value()->send("click");
    until_log(*h.value(), "got");
    bare_click.push_back(ms_since(t0));
  }
  std::printf("(a click with no request: %.2f ms)\n", median(bare_click));
  std::printf("http.get round trip (median of 21): host %.2f ms, curl alone %.2f ms, ratio %.2f (target <= 1.3)\n",
              median(via_host), median(direct), median(via_host) / median(direct));
  h.value()->stop();
  ::shutdown(srv, SHUT_RDWR);
  ::close(srv);
  // The shutdown above wakes the blocked accept4 with an error, which ends the server's loop;
  // without it this join would wait forever.
  server.join();
  std::filesystem::remove_all(dir);
  // The targets are printed but not enforced: 1 is returned only when node is missing or a host
  // does not get ready in the first measure.
  return 0;
}
