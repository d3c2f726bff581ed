#!/usr/bin/env python3
"""Download benchmark: the real program's tracked download against a bare WebKitGTK download.

  python3 bench/downloads/run.py [BUILD_DIR] [--runs N] [--mb M]

A loopback server sends a file of M MB (default 500) as an attachment as fast
as it can. The program: the dock page opens a website item whose address is
that file; the time runs from the page's report before open_item to its
report once list_downloads shows the record "done" (polled every 50 ms). The
yardstick: bench_downloads_bare loading the same address in a bare window
whose download handler sets the same kind of destination, from its "start"
line to its "done" line. Medians of N runs (default 3, at least 2: the first
run builds the downloads window and its evaluations are not counted); target: the program
at most 1.1x the yardstick. Meanwhile the downloads window counts its
window.__dl evaluations: at most 10 a second. The sides take turns run by
run. Runs under its own Xvfb when no DISPLAY is set.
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
TARGET = 1.1
MAX_DL_PER_S = 10
CHUNK = b"x" * (1024 * 1024)


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv))


def serve(mb, turns):
    """/file.bin: mb MB as an attachment; /turn answers once the script hands the dock page a turn."""
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            if self.path.startswith("/turn"):
                ok = turns.acquire(timeout=300)
                self.send_response(200 if ok else 504)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="file.bin"')
            self.send_header("Content-Length", str(mb * len(CHUNK)))
            self.end_headers()
            try:
                for _ in range(mb):
                    self.wfile.write(CHUNK)
            except (BrokenPipeError, ConnectionResetError):
                pass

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

    def until(self, want, timeout=300):
        end = time.perf_counter() + timeout
        while True:
            t, line = self.q.get(timeout=max(end - time.perf_counter(), 0.001))
            if line is None:
                raise RuntimeError(f"{self.p.args[0]} ended before the line it was waited for")
            if want(line):
                return t, line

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


def main():
    argv = sys.argv[1:]
    opts = {"--runs": 3, "--mb": 500}
    args = []
    i = 0
    while i < len(argv):
        if argv[i] in opts:
            opts[argv[i]] = int(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    runs, mb = opts["--runs"], opts["--mb"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare = os.path.join(build, "bench", "downloads", "bench_downloads_bare")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_downloads_bare")
    reexec_under_xvfb()

    tmp = tempfile.mkdtemp(prefix="tavix-bench-downloads-")
    turns = threading.Semaphore(0)
    srv = serve(mb, turns)
    base = f"http://127.0.0.1:{srv.server_address[1]}"
    url = f"{base}/file.bin"
    folder = os.path.join(tmp, "downloads")
    bare_folder = os.path.join(tmp, "bare-downloads")
    config = os.path.join(tmp, "config")
    xdg = os.path.join(tmp, "xdg-config")
    for d in (folder, bare_folder, config, xdg):
        os.makedirs(d)
    with open(os.path.join(xdg, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
    with open(os.path.join(config, "prefs.json"), "w") as f:
        json.dump({"askSavePath": False, "lang": "zh"}, f)
    items = [{"id": str(i + 1), "name": f"D{i + 1}", "url": f"{url}?n={i}", "size": "small"} for i in range(runs)]
    with open(os.path.join(config, "items.json"), "w") as f:
        json.dump(items, f)
    # Installed once per window, counted from zero for each run.
    counter = ("if (!window.__dlCount) { window.__dlCount = { n: 0 }; const o = window.__dl; "
               "window.__dl = (v) => { window.__dlCount.n++; o(v); }; } window.__dlCount.n = 0;")
    tell = "invoke('__e2e_report', { step: 'evals', n: window.__dlCount ? window.__dlCount.n : -1 })"
    dock_js = os.path.join(tmp, "dock.js")
    with open(dock_js, "w") as f:
        f.write(f"""(async () => {{
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const turn = async () => {{
    for (;;) {{
      try {{ if ((await fetch('{base}/turn')).ok) return; }} catch (e) {{ await sleep(100); }}
    }}
  }};
  const record = async (i) => (await invoke('list_downloads', {{}})).find((r) => r.url.endsWith('?n=' + i));
  await report({{ step: 'waiting' }});
  for (let i = 0; i < {runs}; i++) {{
    await turn();
    await report({{ step: 'open', i }});
    await invoke('open_item', {{ id: String(i + 1) }});
    let counting = false;
    for (;;) {{
      const r = await record(i);
      if (r && !counting) {{
        counting = await invoke('__test_eval', {{ label: 'downloads', script: {json.dumps(counter)} }}).then(() => true, () => false);
        if (counting) await report({{ step: 'counting', i }});
      }}
      if (r && r.state !== 'active') break;
      await sleep(50);
    }}
    await report({{ step: 'done', i }});
    await invoke('__test_eval', {{ label: 'downloads', script: {json.dumps(tell)} }});
  }}
}})();""")
    env = dict(os.environ, TAVIX_E2E="1", TAVIX_E2E_SCRIPT=dock_js, TAVIX_CONFIG_DIR=config,
               TAVIX_LOCAL_DIR=os.path.join(tmp, "local"), XDG_CONFIG_HOME=xdg, ASAN_OPTIONS="detect_leaks=0",
               NO_AT_BRIDGE="1", no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(k, None)
    procs = []
    try:
        ours = Lines([program], env)
        procs.append(ours)
        theirs = Lines([bare, url, str(runs), bare_folder, os.path.join(tmp, "bare-data")], env, subprocess.PIPE)
        procs.append(theirs)
        ours.until(lambda l: l == 'E2E {"step":"waiting"}')
        time.sleep(1.5)  # let the dock settle after start-up
        t_ours, t_bare, rates = [], [], []
        for i in range(runs):
            turns.release()
            t0, _ = ours.until(lambda l: l == f'E2E {{"step":"open","i":{i}}}')
            tc, _ = ours.until(lambda l: l == f'E2E {{"step":"counting","i":{i}}}')
            t1, _ = ours.until(lambda l: l == f'E2E {{"step":"done","i":{i}}}')
            _, line = ours.until(lambda l: l.startswith('E2E {"step":"evals"'))
            n = json.loads(line[4:])["n"]
            t_ours.append((t1 - t0) * 1000)
            # -1: the counter went in before the window's page had loaded
            # (the first run builds the window), so this run is not counted.
            if n >= 0:
                rates.append(n / max(t1 - tc, 1e-9))
            os.remove(os.path.join(folder, sorted(os.listdir(folder))[-1]))
            time.sleep(0.3)
            theirs.until(lambda l: l == "ready")
            theirs.send("go")
            b0, _ = theirs.until(lambda l: l == "start")
            b1, _ = theirs.until(lambda l: l == "done")
            t_bare.append((b1 - b0) * 1000)
            for name in os.listdir(bare_folder):
                os.remove(os.path.join(bare_folder, name))
            time.sleep(0.3)
        ma, mb_ = statistics.median(t_ours), statistics.median(t_bare)
        ratio = ma / max(mb_, 1e-9)
        top = max(rates) if rates else float("inf")
        ok_time, ok_rate = ratio <= TARGET, top <= MAX_DL_PER_S
        print(f"{mb} MB download (ms, median of {runs}): program {ma:.0f}, bare {mb_:.0f}; "
              f"ratio {ratio:.2f}x (target <= {TARGET}x): {'PASS' if ok_time else 'FAIL'}")
        print(f"window.__dl evaluations while it ran: at most {top:.1f}/s "
              f"(target <= {MAX_DL_PER_S}/s): {'PASS' if ok_rate else 'FAIL'}")
        return 0 if ok_time and ok_rate else 1
    finally:
        for p in procs:
            p.stop()
        srv.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
