#!/usr/bin/env python3
"""Panel benchmarks: the real program against bare WebKitGTK views.

  python3 bench/panels/run.py [BUILD_DIR] [--runs N] [--toggles N] [--panel LABEL]

1. memory: PSS (sum of "Pss:" in /proc/<pid>/smaps_rollup over the process
   and every process under it) of the program with the strip and every panel
   built, against bench_shell_bare showing the same pages in as many views
   sharing one web process. Target: at most 1.2x.
2. latency: an open command from the strip page until the panel page's first
   animation frame after __onShow (both ends stamped by this runner, on a
   monotonic clock, as each side's report line arrives), against the bare views showing, focusing
   and running __onShow in the same prebuilt hidden page on the same
   trigger (a message from the strip page). Target: median at most 1.3x,
   p95 at most 1.5x.

Within each of N runs (default 3), under one X server with openbox, the two
memory sides run at once and are read at the same moment, and the two
latency sides run in turn; the figures are medians over the runs. Runs
under its own Xvfb when no DISPLAY is set (xvfb-run).
"""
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
HERE = os.path.join(ROOT, "bench", "panels")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from own_xvfb import run_under_own_xvfb  # noqa: E402

UI = os.path.join(ROOT, "ui")

# The strip page first, then every page the program builds: the panels and
# the dock menu, which the program prebuilds with them. A window the program
# gains adds its page here and its build step below, so both sides keep the
# same pages.
PAGES = ["index.html", "search.html", "clipboard.html", "filesearch.html", "notebook.html",
         "vault.html", "media.html", "medialib.html", "menu.html"]
# Commands that build the windows the start-up build leaves out (shown once,
# then hidden again).
BUILD_STEPS = ["open_media_library", "hide_media_library"]
# The start-up build's panels, each with its "[label] page Finished at" line.
PREBUILT = ["search", "clipboard", "filesearch", "notebook", "vault", "media"]
# label -> the open command of the panel the latency run toggles.
OPEN_COMMANDS = {"search": "open_search", "clipboard": "open_clipboard", "filesearch": "open_file_search",
                 "notebook": "open_notebook", "vault": "open_vault", "media": "open_media_panel",
                 "medialib": "open_media_library"}

MEMORY_TARGET = 1.2
MEDIAN_TARGET = 1.3
P95_TARGET = 1.5
SETTLE_MS = 3500     # the strip page waits this long before it starts
SETTLE_AFTER_S = 2.0  # after the last page is up, before PSS is read

PROGRAM_PRELUDE = """
window.__benchCall = (name) => invoke(name, {});
window.__benchToggle = () => invoke(%(open)s, {});
window.__benchReport = (o) => invoke('__e2e_report', o);
"""
# The memory run's only script in the program's other pages: the dock menu
# says it is up, as the panels do with their "page Finished" lines.
PROGRAM_MENU_UP = """
if (location.pathname.endsWith('/menu.html')) invoke('__e2e_report', { page: 'menu.html' });
"""
PROGRAM_PANEL_PRELUDE = """
window.__benchShown = (o) => invoke('__e2e_report', { shown: o });
"""
BARE_PRELUDE = """
window.__benchCall = async () => {};
window.__benchToggle = async () => window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ toggle: %(page)s }));
window.__benchReport = async (o) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(o));
"""
# The memory run's build steps on the bare side: the media library's view
# shown and hidden again, as the program's steps show and hide its window.
BARE_MEMORY_PRELUDE = """
window.__benchCall = async (name) => window.webkit.messageHandlers.bench.postMessage(
  JSON.stringify({ toggle: %(steps)s[name] }));
window.__benchReport = async (o) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(o));
"""
BARE_STEP_PAGES = {"open_media_library": "medialib.html", "hide_media_library": "medialib.html"}
# The program's window sizes (src/panel_layout/panel_table.h) for the pages the
# bare side shows, so both draw the same area.
BARE_SIZES = {"search.html": "720x620", "clipboard.html": "560x620", "vault.html": "820x620",
              "media.html": "320x240", "medialib.html": "1120x720"}
BARE_PANEL_PRELUDE = """
window.__benchShown = (o) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ shown: o }));
"""


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv))


def start_openbox():
    """Starts openbox unless a window manager runs; returns its process or None."""
    def wm_up():
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return "window id" in r.stdout
    if wm_up() or not shutil.which("openbox"):
        return None
    # Up to three tries of 20 s each: openbox has now and then not come up on
    # a loaded machine; what it said the last time is shown when none did.
    log = tempfile.NamedTemporaryFile(prefix="tavix-bench-openbox-", suffix=".log", delete=False)
    for _ in range(3):
        p = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log)
        for _ in range(200):
            if wm_up():
                log.close()
                os.unlink(log.name)
                return p
            if p.poll() is not None:
                break
            time.sleep(0.1)
        p.terminate()
        p.wait()
    log.close()
    with open(log.name) as f:
        print(f.read()[-2000:], file=sys.stderr)
    sys.exit("openbox did not start")


def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces: the fields after it.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def tree_pss_kib(pid):
    """PSS of pid and every process under it, in KiB, and the process names."""
    kids = children_map()
    todo, total, names = [pid], 0, []
    while todo:
        p = todo.pop()
        todo.extend(kids.get(p, []))
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
            with open(f"/proc/{p}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return total, names


class Proc:
    """A started process whose stdout lines are collected by a thread."""

    def __init__(self, cmd, env, err_path):
        self.lines = []
        self.stamps = []  # time.monotonic() as each line arrived
        self.cond = threading.Condition()
        self.err = open(err_path, "w")
        self.p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=self.err, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            t = time.monotonic()
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.stamps.append(t)
                self.cond.notify_all()

    def wait_line(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if pred(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.p.poll() is not None:
                    self.err.flush()
                    with open(self.err.name) as f:
                        tail = "".join(f.readlines()[-15:])
                    raise RuntimeError(f"{self.p.args[0]}: no expected line within {timeout} s "
                                       f"(exit {self.p.poll()}); stdout ends {self.lines[-5:]}; stderr ends:\n{tail}")
                self.cond.wait(left)

    def reports(self):
        with self.cond:
            return [json.loads(l[4:]) for l in self.lines if l.startswith("E2E {")]

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.err.close()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def program_env(base, tmp, run):
    env = dict(base, TAVIX_CONFIG_DIR=os.path.join(tmp, f"config{run}"),
               TAVIX_LOCAL_DIR=os.path.join(tmp, f"local{run}"))
    return env


def wait_pages_finished(err_path, labels, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(err_path) as f:
            text = f.read()
        if all(f"[{l}] page Finished at" in text for l in labels):
            return
        time.sleep(0.1)
    raise RuntimeError("the program's panels did not all load their pages")


def config(mode, toggles):
    return "window.__benchConfig = " + json.dumps({
        "mode": mode, "settleMs": SETTLE_MS, "buildSteps": BUILD_STEPS, "toggles": toggles,
        "shownMs": 250, "hiddenMs": 250}) + ";\n"


def latencies(proc):
    """ms from each open's line to the next first-frame line, on the runner's monotonic clock.

    Both sides print a report as their main thread takes it from the page, so
    the stamps carry the same hop on both."""
    opens, shown = [], []
    with proc.cond:
        for t, line in zip(proc.stamps, proc.lines):
            if line.startswith('E2E {"open":'):
                opens.append(t)
            elif line.startswith('E2E {"shown":'):
                shown.append(t)
    if len(shown) != len(opens):
        raise RuntimeError(f"{len(opens)} opens but {len(shown)} first frames")
    return [(s - o) * 1000 for o, s in zip(opens, shown)]


def p95(xs):
    v = sorted(xs)
    return v[min(len(v) - 1, int(0.95 * len(v)))]


def main():
    argv = sys.argv[1:]
    opts = {"--runs": 3, "--toggles": 50, "--panel": "vault"}
    args = []
    i = 0
    while i < len(argv):
        if argv[i] in opts and i + 1 < len(argv):
            opts[argv[i]] = type(opts[argv[i]])(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    runs, toggles, panel = opts["--runs"], opts["--toggles"], opts["--panel"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare = os.path.join(build, "bench", "shell", "bench_shell_bare")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_shell_bare")
    reexec_under_xvfb()
    wm = start_openbox()

    tmp = tempfile.mkdtemp(prefix="tavix-bench-panels-")
    base = dict(os.environ, TAVIX_E2E="1", ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1",
                XDG_CONFIG_HOME=os.path.join(tmp, "xdg-config"), XDG_DATA_HOME=os.path.join(tmp, "xdg-data"),
                XDG_CACHE_HOME=os.path.join(tmp, "xdg-cache"))
    strip_js = open(os.path.join(HERE, "strip.js")).read()
    panel_js = open(os.path.join(HERE, "panel.js")).read()
    page = panel + ".html"
    prog_prelude = PROGRAM_PRELUDE % {"open": json.dumps(OPEN_COMMANDS[panel])}
    bare_prelude = BARE_PRELUDE % {"page": json.dumps(page)}
    scripts = {
        ("program", "memory"): write(os.path.join(tmp, "pm.js"), prog_prelude + config("memory", toggles) + strip_js),
        ("program", "latency"): write(os.path.join(tmp, "pl.js"), prog_prelude + config("latency", toggles) + strip_js),
        ("bare", "latency"): write(os.path.join(tmp, "bl.js"), bare_prelude + config("latency", toggles) + strip_js),
        ("bare", "memory"): write(os.path.join(tmp, "bm.js"), BARE_MEMORY_PRELUDE % {"steps": json.dumps(BARE_STEP_PAGES)}
                                  + config("memory", toggles) + strip_js),
    }
    sizes = []
    for page_name, size in BARE_SIZES.items():
        sizes += ["--size", f"{page_name}={size}"]
    prog_panel = write(os.path.join(tmp, "pp.js"), PROGRAM_PANEL_PRELUDE + panel_js)
    prog_menu_up = write(os.path.join(tmp, "pu.js"), PROGRAM_MENU_UP)
    bare_panel = write(os.path.join(tmp, "bp.js"), BARE_PANEL_PRELUDE + panel_js)
    wait_s = SETTLE_MS / 1000 + 60

    mem = {"program": [], "bare": []}
    lat = {"program": [], "bare": []}
    try:
        for run in range(runs):
            # Memory: both sides up at once and read at the same moment, so
            # that the shared libraries' pages (divided among every process
            # that maps them, other programs on the machine included) weigh
            # the same on both.
            err = os.path.join(tmp, f"program-mem{run}.err")
            p = Proc([program], dict(program_env(base, tmp, f"m{run}"), TAVIX_E2E_SCRIPT=scripts[("program", "memory")],
                                     TAVIX_E2E_PANEL_SCRIPT=prog_menu_up), err)
            b = Proc([bare, "views", UI, "--script", scripts[("bare", "memory")]] + sizes + PAGES, base,
                     os.path.join(tmp, f"bare-mem{run}.err"))
            try:
                # The program: the strip, the start-up build, then the rest.
                p.wait_line(lambda l: '"phase":"built"' in l, wait_s)
                wait_pages_finished(err, PREBUILT + ["medialib"], 30)
                p.wait_line(lambda l: l == 'E2E {"page":"menu.html"}', 30)
                # The bare views: the same pages in related views, the media
                # library's shown and hidden as the program's.
                b.wait_line(lambda l: l == f"loaded {len(PAGES)}", 60)
                b.wait_line(lambda l: '"phase":"built"' in l, wait_s)
                time.sleep(SETTLE_AFTER_S)
                kib, names = tree_pss_kib(p.p.pid)
                kib_b, names_b = tree_pss_kib(b.p.pid)
                mem["program"].append(kib)
                mem["bare"].append(kib_b)
            finally:
                p.stop()
                b.stop()
            print(f"run {run + 1}: PSS program {kib / 1024:.0f} MiB ({', '.join(sorted(names))}); "
                  f"bare {kib_b / 1024:.0f} MiB ({', '.join(sorted(names_b))})", flush=True)

            # Latency, the program: open commands from the strip page.
            env = dict(program_env(base, tmp, f"l{run}"), TAVIX_E2E_SCRIPT=scripts[("program", "latency")],
                       TAVIX_E2E_PANEL_SCRIPT=prog_panel)
            p = Proc([program], env, os.path.join(tmp, f"program-lat{run}.err"))
            try:
                p.wait_line(lambda l: l.startswith('E2E {"opens"'), wait_s + toggles * 2)
                time.sleep(0.5)
                lat["program"].append(latencies(p))
            finally:
                p.stop()
            # Latency, bare: the same page prebuilt hidden, shown on a message.
            b = Proc([bare, "views", UI, "--script", scripts[("bare", "latency")], "--panel-script", bare_panel]
                     + sizes + [PAGES[0], page], base, os.path.join(tmp, f"bare-lat{run}.err"))
            try:
                b.wait_line(lambda l: l.startswith('E2E {"opens"'), wait_s + toggles * 2)
                time.sleep(0.5)
                lat["bare"].append(latencies(b))
            finally:
                b.stop()
            for side in ("program", "bare"):
                xs = lat[side][-1]
                print(f"run {run + 1}: {side:7} open -> first frame median {statistics.median(xs):6.1f} ms, "
                      f"p95 {p95(xs):6.1f} ms", flush=True)

        results = []
        mp, mb = statistics.median(mem["program"]), statistics.median(mem["bare"])
        ratio = mp / mb
        results.append(ratio <= MEMORY_TARGET)
        print(f"memory (PSS, median of {runs}): program {mp / 1024:.0f} MiB, bare {mb / 1024:.0f} MiB "
              f"({len(PAGES)} pages): {ratio:.2f}x (target <= {MEMORY_TARGET}x): "
              f"{'PASS' if ratio <= MEMORY_TARGET else 'FAIL'}")
        for name, f, target in (("median", statistics.median, MEDIAN_TARGET), ("p95", p95, P95_TARGET)):
            po = statistics.median(f(xs) for xs in lat["program"])
            bo = statistics.median(f(xs) for xs in lat["bare"])
            ratio = po / max(bo, 1e-9)
            results.append(ratio <= target)
            print(f"{panel} open -> first frame {name} ({toggles} toggles, median of {runs}): program {po:.1f} ms, "
                  f"bare {bo:.1f} ms: {ratio:.2f}x (target <= {target}x): {'PASS' if ratio <= target else 'FAIL'}")
        return 0 if all(results) else 1
    finally:
        if wm:
            wm.terminate()
        if os.environ.get("TAVIX_BENCH_KEEP"):
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
