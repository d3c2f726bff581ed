#!/usr/bin/env python3
"""Site window benchmarks: the real program against bare WebKitGTK windows.

  python3 bench/sites/run.py [BUILD_DIR] [--runs N]

1. first open: the dock page's open_item of a website item until the item's
   loopback page has finished loading in its new site window, against
   bench_sites_bare opening the same address in a new window of its own.
2. re-open: open_item of the item whose window exists, from the dock page's
   report before the call to its report after the answer, against
   bench_sites_bare doing the same hops: a page of its own reports, asks its
   native side to re-show and focus the first of as many site windows (under
   the later ones, as in the program), is answered and reports again.
Medians of N runs (default 10); target at most 1.3x each. Both sides are
timed the same way: between two lines on their standard output. The sides
take turns sample by sample (the dock page waits for its turn at a loopback
address of this script, the yardstick for a line on its standard input), so
a change of load hits both. Runs under its own Xvfb when no DISPLAY is set.
"""
import http.server
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests", "e2e", "lib"))
from own_xvfb import run_under_own_xvfb  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 1.3
PAGE = "<!doctype html><meta charset=utf-8><title>bench</title><p>" + "site " * 2000 + "</p>"


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv))


def serve(folder, turns):
    """Serves folder; GET /turn answers once the script hands the dock page a turn."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *a):
            pass

        def do_GET(self):
            if not self.path.startswith("/turn"):
                return super().do_GET()
            ok = turns.acquire(timeout=120)
            self.send_response(200 if ok else 504)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


class Lines:
    """A process whose output lines arrive, stamped, on a queue."""

    def __init__(self, cmd, env, stdin=None):
        self.p = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True, bufsize=1)
        self.q = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.q.put((time.perf_counter(), line.strip()))
        self.q.put((time.perf_counter(), None))

    def until(self, want, timeout=120):
        """The time of the next line for which want(line) holds."""
        end = time.perf_counter() + timeout
        while True:
            t, line = self.q.get(timeout=max(end - time.perf_counter(), 0.001))
            if line is None:
                raise RuntimeError(f"{self.p.args[0]} ended before the line it was waited for")
            if want(line):
                return t

    def send(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def stop(self):
        if self.p.stdin:
            try:
                self.p.stdin.close()
            except OSError:
                pass
        self.p.terminate()
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()


def bare_sample(b, end):
    """One run of the yardstick: ms from its "start" line to `end`."""
    b.until(lambda l: l == "ready")
    b.send("go")
    t0 = b.until(lambda l: l == "start")
    return (b.until(lambda l: l == end) - t0) * 1000


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 10
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args = [a for a in args if a != str(runs)]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare = os.path.join(build, "bench", "sites", "bench_sites_bare")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_sites_bare")
    reexec_under_xvfb()

    tmp = tempfile.mkdtemp(prefix="tavix-bench-sites-")
    www = os.path.join(tmp, "www")
    os.makedirs(www)
    with open(os.path.join(www, "page.html"), "w") as f:
        f.write(PAGE)
    turns = threading.Semaphore(0)
    srv = serve(www, turns)
    url = f"http://127.0.0.1:{srv.server_address[1]}/page.html"
    gate = f"http://127.0.0.1:{srv.server_address[1]}/turn"
    config = os.path.join(tmp, "config")
    os.makedirs(config)
    items = [{"id": str(i + 1), "name": f"S{i + 1}", "url": f"{url}?n={i}", "size": "medium"} for i in range(runs)]
    with open(os.path.join(config, "items.json"), "w") as f:
        json.dump(items, f)
    dock_js = os.path.join(tmp, "dock.js")
    with open(dock_js, "w") as f:
        f.write(f"""(async () => {{
  const report = (o) => invoke('__e2e_report', o);
  const turn = async () => {{
    for (;;) {{
      try {{ if ((await fetch('{gate}')).ok) return; }} catch (e) {{ await new Promise((r) => setTimeout(r, 100)); }}
    }}
  }};
  await report({{ waiting: true }});
  for (let i = 0; i < {runs}; i++) {{
    await turn();
    await report({{ open: i }});
    await invoke('open_item', {{ id: String(i + 1) }});
  }}
  for (let i = 0; i < {runs}; i++) {{
    await turn();
    report({{ reopen: i }});  // not awaited: the open follows at once
    await invoke('open_item', {{ id: '1' }});
    await report({{ reopened: i }});
  }}
  await report({{ done: true }});
}})();""")
    env = dict(os.environ, TAVIX_E2E="1", TAVIX_E2E_SCRIPT=dock_js, TAVIX_CONFIG_DIR=config,
               TAVIX_LOCAL_DIR=os.path.join(tmp, "local"), ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1")
    procs = []
    try:
        ours = Lines([program], env)
        procs.append(ours)
        b_open = Lines([bare, "open", url, str(runs), os.path.join(tmp, "bare-open")], env, subprocess.PIPE)
        procs.append(b_open)
        b_show = Lines([bare, "show", url, str(runs), os.path.join(tmp, "bare-show")], env, subprocess.PIPE)
        procs.append(b_show)
        ours.until(lambda l: l == 'E2E {"waiting":true}')
        time.sleep(1.5)  # let the dock settle after start-up
        open_ours, bare_open, reopen_ours, bare_show = [], [], [], []
        for i in range(runs):
            turns.release()
            t0 = ours.until(lambda l: l == f'E2E {{"open":{i}}}')
            t1 = ours.until(lambda l: l.startswith("E2E loaded site-") and l.endswith(f"page.html?n={i}"))
            open_ours.append((t1 - t0) * 1000)
            time.sleep(0.3)
            bare_open.append(bare_sample(b_open, "loaded"))
            time.sleep(0.3)
        for i in range(runs):
            turns.release()
            t0 = ours.until(lambda l: l == f'E2E {{"reopen":{i}}}')
            t1 = ours.until(lambda l: l == f'E2E {{"reopened":{i}}}')
            reopen_ours.append((t1 - t0) * 1000)
            time.sleep(0.3)
            bare_show.append(bare_sample(b_show, "shown"))
            time.sleep(0.3)
        results = []
        for name, a, b in (("first open -> page loaded", open_ours, bare_open),
                           ("re-open -> shown", reopen_ours, bare_show)):
            ma, mb = statistics.median(a), statistics.median(b)
            ratio = ma / max(mb, 1e-9)
            ok = ratio <= TARGET
            results.append(ok)
            print(f"{name} (ms, median of {runs}): program {ma:.1f}, bare {mb:.1f}; "
                  f"ratio {ratio:.2f}x (target <= {TARGET}x): {'PASS' if ok else 'FAIL'}")
        return 0 if all(results) else 1
    finally:
        for p in procs:
            p.stop()
        srv.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
