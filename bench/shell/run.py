#!/usr/bin/env python3
"""Shell benchmarks: the real program against a bare WebKitGTK window.

  python3 bench/shell/run.py [BUILD_DIR] [--runs N]

1. invoke round trip: p50/p99 per call of invoke('__test_echo') through the
   real bridge and dispatcher, against a bare evaluate-script echo in the same
   page and process (the shell's test-mode "e2e_echo" handler), alternating
   batch by batch. Target: at most 1.0x.
2. start-up: process start until the dock page has loaded, against the bare
   window showing the same page with its scripts and styles, served as
   app://dock/ as the program serves them (bench_shell_bare views <ui>
   index.html). Target: at most 1.1x.

Runs under its own Xvfb when no DISPLAY is set (xvfb-run).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "bench", "shell")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from own_xvfb import run_under_own_xvfb  # noqa: E402

ROUND_TRIP_TARGET = 1.0
STARTUP_TARGET = 1.1

PRELUDE = """
(() => {
  const pending = new Map();
  let seq = 0;
  window.__e2eEcho = (id, text) => { const r = pending.get(id); pending.delete(id); r(JSON.parse(text)); };
  window.__benchEcho = () => new Promise((resolve) => {
    const id = ++seq;
    pending.set(id, resolve);
    window.webkit.messageHandlers.e2e_echo.postMessage({ id, args: JSON.stringify({ text: 'x' }) });
  });
  window.__benchCall = () => invoke('__test_echo', { text: 'x' });
  window.__benchReport = (o) => invoke('__e2e_report', { bench: o });
})();
"""


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv))


def run_until(cmd, env, marker, timeout=60):
    """Starts cmd, returns (seconds until a stdout line contains marker, that line)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        deadline = start + timeout
        for line in p.stdout:
            if marker in line:
                return time.perf_counter() - start, line.strip()
            if time.perf_counter() > deadline:
                break
        raise RuntimeError(f"{cmd[0]}: no line with {marker!r}")
    finally:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 10
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args = [a for a in args if a != str(runs)]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare = os.path.join(build, "bench", "shell", "bench_shell_bare")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_shell_bare")
    reexec_under_xvfb()

    tmp = tempfile.mkdtemp(prefix="tavix-bench-")
    env = dict(os.environ, TAVIX_E2E="1", TAVIX_CONFIG_DIR=os.path.join(tmp, "config"),
               TAVIX_LOCAL_DIR=os.path.join(tmp, "local"), ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1")
    harness = open(os.path.join(HERE, "harness.js")).read()
    invoke_js = os.path.join(tmp, "invoke.js")
    with open(invoke_js, "w") as f:
        f.write(PRELUDE + harness)
    empty_js = os.path.join(tmp, "empty.js")
    open(empty_js, "w").close()

    try:
        # 1. Round trips: 3 program runs, medians of each side's figures.
        rows = []
        for _ in range(3):
            _, line = run_until([program], dict(env, TAVIX_E2E_SCRIPT=invoke_js), 'E2E {"bench"', 180)
            rows.append(json.loads(line[4:])["bench"])
        med = lambda side, k: statistics.median(r[side][k] for r in rows)
        print("invoke round trip (ms per call; batches of 100, WebKit timers are 1 ms coarse)")
        print(f"  {'':10} {'p50':>8} {'p99':>8} {'mean':>8}")
        for name, side in (("bridge", "bridge"), ("bare echo", "echo")):
            print(f"  {name:10} {med(side, 'p50_ms'):8.4f} {med(side, 'p99_ms'):8.4f} {med(side, 'mean_ms'):8.4f}")
        results = []
        for k in ("p50_ms", "p99_ms"):
            ratio = med("bridge", k) / max(med("echo", k), 1e-9)
            results.append(ratio <= ROUND_TRIP_TARGET)
            print(f"  {k[:3]} ratio {ratio:.2f}x (target <= {ROUND_TRIP_TARGET}x): {'PASS' if ratio <= ROUND_TRIP_TARGET else 'FAIL'}")

        # 2. Start-up. The bare window loads the page's own files too (a page
        # given as a text under an unreachable address loads none of them).
        ui = os.path.join(ROOT, "ui")
        t_ours, t_bare = [], []
        for _ in range(runs):
            t, _ = run_until([program], dict(env, TAVIX_E2E_SCRIPT=empty_js), "E2E loaded dock")
            t_ours.append(t * 1000)
            t, _ = run_until([bare, "views", ui, "index.html"], env, "loaded 1")
            t_bare.append(t * 1000)
        mo, mb = statistics.median(t_ours), statistics.median(t_bare)
        print(f"start-up to page loaded (ms, median of {runs}): program {mo:.0f}, bare window {mb:.0f}")
        ratio = mo / mb
        results.append(ratio <= STARTUP_TARGET)
        print(f"  ratio {ratio:.2f}x (target <= {STARTUP_TARGET}x): {'PASS' if ratio <= STARTUP_TARGET else 'FAIL'}")
        return 0 if all(results) else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
