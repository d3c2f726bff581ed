// Hotkey latency beside a bare Xlib client: XTest presses alternate between
// the program's chord (Ctrl+Alt+F) and a chord this program grabs itself
// (Ctrl+Alt+J). For the program's side, the receive times are the stamps its
// hotkey worker writes to its log (TAVIX_BENCH_HOTKEY_STAMP); for the bare
// side, the time this program's own connection reads the KeyPress. Both sides
// start the clock just before the XTest press of the main key.
// One press's stall decides a p99 of a few hundred, so the presses come in
// several runs, and the medians of the runs' p50 and p99 are compared.
// Usage: bench_hotkey_race <program log> [rounds per side per run] [runs]
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<bool> g_grab_failed{false};
int on_x_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_grab_failed = true;
  return 0;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// "[hotkey] files received <ns>" lines of the program's log, in order.
std::vector<std::int64_t> program_stamps(const char* path) {
  std::vector<std::int64_t> out;
  std::ifstream in(path);
  const std::string mark = "[hotkey] files received ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(mark, 0) == 0) out.push_back(std::stoll(line.substr(mark.size())));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program log> [rounds per side]\n", argv[0]);
    return 2;
  }
  const char* log = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  const int warmup = 3;
  const auto gap = std::chrono::milliseconds(120);

  XSetErrorHandler(on_x_error);
  Display* grab = XOpenDisplay(nullptr);
  Display* press = XOpenDisplay(nullptr);
  if (!grab || !press) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  int ev, err, major, minor;
  if (!XTestQueryExtension(press, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "no XTest\n");
    return 2;
  }
  const KeyCode ctrl = XKeysymToKeycode(press, XK_Control_L);
  const KeyCode alt = XKeysymToKeycode(press, XK_Alt_L);
  const KeyCode key_f = XKeysymToKeycode(press, XK_f);
  const KeyCode key_j = XKeysymToKeycode(press, XK_j);

  // The bare client: the same grab a hotkey needs, with the lock variants.
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(grab, key_j, ControlMask | Mod1Mask | extra, DefaultRootWindow(grab), False, GrabModeAsync,
             GrabModeAsync);
  XSync(grab, False);
  if (g_grab_failed) {
    std::fprintf(stderr, "Ctrl+Alt+J is held by another client\n");
    return 2;
  }

  std::atomic<std::int64_t> bare_seen{0};
  std::atomic<int> bare_count{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    pollfd pfd{ConnectionNumber(grab), POLLIN, 0};
    while (!stop) {
      while (XPending(grab)) {
        XEvent e;
        XNextEvent(grab, &e);
        if (e.type == KeyPress) {
          bare_seen = now_ns();
          bare_count.fetch_add(1);
        }
      }
      poll(&pfd, 1, 50);
    }
  });

  auto tap = [&](KeyCode main) {
    XTestFakeKeyEvent(press, ctrl, True, 0);
    XTestFakeKeyEvent(press, alt, True, 0);
    XSync(press, False);
    std::int64_t t0 = now_ns();
    XTestFakeKeyEvent(press, main, True, 0);
    XFlush(press);
    XTestFakeKeyEvent(press, main, False, 0);
    XTestFakeKeyEvent(press, alt, False, 0);
    XTestFakeKeyEvent(press, ctrl, False, 0);
    XSync(press, False);
    return t0;
  };

  // The first presses build the panel; they are not counted.
  for (int i = 0; i < warmup; ++i) {
    tap(key_f);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  std::vector<std::int64_t> program_sent;
  std::vector<std::vector<double>> bare_us(static_cast<size_t>(runs));
  for (int i = 0; i < 2 * rounds * runs; ++i) {
    if (i % 2 == 0) {
      program_sent.push_back(tap(key_f));
    } else {
      int before = bare_count.load();
      std::int64_t t0 = tap(key_j);
      for (int w = 0; w < 200 && bare_count.load() == before; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (bare_count.load() == before) {
        std::fprintf(stderr, "the bare client missed a press\n");
        stop = true;
        reader.join();
        return 1;
      }
      bare_us[static_cast<size_t>(i / (2 * rounds))].push_back(static_cast<double>(bare_seen.load() - t0) / 1000.0);
    }
    std::this_thread::sleep_for(gap);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  reader.join();

  std::vector<std::int64_t> stamps = program_stamps(log);
  if (stamps.size() != program_sent.size() + warmup) {
    std::fprintf(stderr, "the program's worker logged %zu presses, %zu were sent\n", stamps.size(),
                 program_sent.size() + warmup);
    return 1;
  }
  std::printf("presses per side: %d in each of %d runs\n", rounds, runs);
  std::vector<double> p50s, p99s, b50s, b99s;
  for (int r = 0; r < runs; ++r) {
    std::vector<double> program_us;
    for (int i = 0; i < rounds; ++i) {
      size_t k = static_cast<size_t>(r * rounds + i);
      program_us.push_back(static_cast<double>(stamps[k + warmup] - program_sent[k]) / 1000.0);
    }
    const auto& bare = bare_us[static_cast<size_t>(r)];
    p50s.push_back(pct(program_us, 0.5));
    p99s.push_back(pct(program_us, 0.99));
    b50s.push_back(pct(bare, 0.5));
    b99s.push_back(pct(bare, 0.99));
    std::printf("  run %d: program p50 %.0f us p99 %.0f us; bare p50 %.0f us p99 %.0f us\n", r + 1, p50s.back(),
                p99s.back(), b50s.back(), b99s.back());
  }
  double p50 = pct(p50s, 0.5), p99 = pct(p99s, 0.5);
  double b50 = pct(b50s, 0.5), b99 = pct(b99s, 0.5);
  std::printf("program (XTest press -> hotkey worker), median of the runs: p50 %.0f us, p99 %.0f us\n", p50, p99);
  std::printf("bare Xlib grab (XTest press -> KeyPress read), median of the runs: p50 %.0f us, p99 %.0f us\n", b50,
              b99);
  std::printf("ratio: p50 %.2fx, p99 %.2fx (target <= 1.5x)\n", p50 / b50, p99 / b99);
  XCloseDisplay(press);
  XCloseDisplay(grab);
  return (p50 <= 1.5 * b50 && p99 <= 1.5 * b99) ? 0 : 1;
}
