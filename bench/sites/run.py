#!/usr/bin/env python3
"""Site window benchmarks: the real program against bare WebKitGTK windows.

  python3 bench/sites/run.py [BUILD_DIR] [--runs N]

1. first open: the dock page's open_item of a website item until the item's
   loopback page has finished loading in its new site window, against
   bench_sites_bare opening the same address in a new window of its own.
2. re-open: open_item of the item whose window exists, until the call has
   re-shown and focused it, against bench_sites_bare showing a hidden window
   until it is mapped.
Medians of N runs (default 10); target at most 1.3x each. Both sides are
timed the same way: between two lines on their standard output. Runs under
its own Xvfb when no DISPLAY is set.
"""
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 1.3
PAGE = "<!doctype html><meta charset=utf-8><title>bench</title><p>" + "site " * 2000 + "</p>"


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd))


def serve(folder):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def lines_with_times(cmd, env, until, timeout=120):
    """Runs cmd; gives [(seconds, line)] up to the line containing `until`."""
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    out, start = [], time.perf_counter()
    try:
        for line in p.stdout:
            out.append((time.perf_counter(), line.strip()))
            if until in line:
                return out
            if time.perf_counter() - start > timeout:
                break
        raise RuntimeError(f"{cmd[0]}: no line with {until!r}")
    finally:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


def pairs(lines, first, second):
    """Milliseconds from each line where first(i, line) holds to the next where second(i, line) does."""
    times, i, t0 = [], 0, None
    for t, line in lines:
        if t0 is None and first(i, line):
            t0 = t
        elif t0 is not None and second(i, line):
            times.append((t - t0) * 1000)
            t0, i = None, i + 1
    return times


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
    srv = serve(www)
    url = f"http://127.0.0.1:{srv.server_address[1]}/page.html"
    config = os.path.join(tmp, "config")
    os.makedirs(config)
    items = [{"id": str(i + 1), "name": f"S{i + 1}", "url": f"{url}?n={i}", "size": "medium"} for i in range(runs)]
    with open(os.path.join(config, "items.json"), "w") as f:
        json.dump(items, f)
    dock_js = os.path.join(tmp, "dock.js")
    with open(dock_js, "w") as f:
        f.write(f"""(async () => {{
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  await sleep(1500);
  for (let i = 0; i < {runs}; i++) {{
    await report({{ open: i }});
    await invoke('open_item', {{ id: String(i + 1) }});
    await sleep(2000);
  }}
  for (let i = 0; i < {runs}; i++) {{
    report({{ reopen: i }});  // not awaited: the open follows at once
    await invoke('open_item', {{ id: '1' }});
    await report({{ reopened: i }});
    await sleep(300);
  }}
  await report({{ done: true }});
}})();""")
    env = dict(os.environ, TAVIX_E2E="1", TAVIX_E2E_SCRIPT=dock_js, TAVIX_CONFIG_DIR=config,
               TAVIX_LOCAL_DIR=os.path.join(tmp, "local"), ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1")
    try:
        ours = lines_with_times([program], env, 'E2E {"done"')
        open_ours = pairs(ours, lambda i, l: l == f'E2E {{"open":{i}}}',
                          lambda i, l: l.startswith("E2E loaded site-") and l.endswith(f"page.html?n={i}"))
        reopen_ours = pairs(ours, lambda i, l: l == f'E2E {{"reopen":{i}}}', lambda i, l: l == f'E2E {{"reopened":{i}}}')
        bare_open = pairs(_bare(bare, "open", url, runs, tmp, env), lambda i, l: l == "start", lambda i, l: l == "loaded")
        bare_show = pairs(_bare(bare, "show", url, runs, tmp, env), lambda i, l: l == "start", lambda i, l: l == "shown")
        results = []
        for name, a, b in (("first open -> page loaded", open_ours, bare_open),
                           ("re-open -> shown", reopen_ours, bare_show)):
            if len(a) < runs or len(b) < runs:
                print(f"{name}: too few samples (program {len(a)}, bare {len(b)})")
                results.append(False)
                continue
            ma, mb = statistics.median(a), statistics.median(b)
            ratio = ma / max(mb, 1e-9)
            ok = ratio <= TARGET
            results.append(ok)
            print(f"{name} (ms, median of {runs}): program {ma:.1f}, bare {mb:.1f}; "
                  f"ratio {ratio:.2f}x (target <= {TARGET}x): {'PASS' if ok else 'FAIL'}")
        return 0 if all(results) else 1
    finally:
        srv.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


def _bare(bare, mode, url, runs, tmp, env):
    """The yardstick's lines until it ends by itself."""
    p = subprocess.Popen([bare, mode, url, str(runs), os.path.join(tmp, "bare-" + mode)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    out = [(time.perf_counter(), line.strip()) for line in p.stdout]
    p.wait(10)
    return out


if __name__ == "__main__":
    sys.exit(main())
