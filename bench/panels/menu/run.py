#!/usr/bin/env python3
"""Dock menu benchmark: right-click on a tile until the menu's rows are drawn.

  python3 bench/panels/menu/run.py [BUILD_DIR] [--runs N]

The real program (a strip with one site tile, the menu built at start-up)
against bench_menu_bare: a strip window whose right-click shows the same
menu page, already loaded, with a stub bridge that answers the same six rows
at once. Both under Xvfb and openbox, both clicked by xdotool at the same
screen point, both timed from just before the click to the moment the page's
rows are in the document (a MutationObserver reporting Date.now()). The two
run side by side, the bare strip a little to the left of the program's, and
the clicks alternate between them, so a change of load hits both. Target:
median at most 1.3x the bare one's.
"""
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
HERE = os.path.join(ROOT, "bench", "panels", "menu")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from own_xvfb import run_under_own_xvfb  # noqa: E402

TARGET = 1.3
URL = "https://bench.example/"
# What the program's menu shows for that tile (a site with an address).
ROWS = [
    {"label": "打开", "command": "open_item", "args": {"id": "1"}, "danger": False},
    {"label": "复制URL", "command": "ctx_copy_text", "args": {"text": URL}, "danger": False},
    {"label": "使用Chrome打开", "command": "open_in_browser", "args": {"browser": "chrome", "url": URL}, "danger": False},
    {"label": "使用Edge打开", "command": "open_in_browser", "args": {"browser": "edge", "url": URL}, "danger": False},
    {"label": "编辑", "command": "open_editor", "args": {"id": "1", "y": None, "dpr": None}, "danger": False},
    {"label": "隐藏图标（Ctrl+Alt+点击）", "command": "set_item_hidden", "args": {"id": "1", "hidden": True}, "danger": False},
]

DOCK_SCRIPT = """
(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 200 && !document.querySelector('.tile'); i++) await pause(50);
  await pause(3000);  // the menu is built 1.5 s after start and loads its page
  const r = document.querySelector('.tile').getBoundingClientRect();
  const probe = %s;
  await invoke('__test_eval', { label: 'dockmenu',
    script: "window.__report = (ms) => invoke('__e2e_report', { drawn: ms });" + probe });
  invoke('__e2e_report', { armed: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
})();
"""


def reexec_under_xvfb():
    if os.environ.get("E2E_INSIDE_XVFB"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv, {"E2E_INSIDE_XVFB": "1"}))


class Proc:
    """A process whose stdout lines arrive on a queue."""

    def __init__(self, cmd, env):
        self.p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.p.stdout:
            self.lines.put(line.strip())

    def wait_for(self, text, timeout=60):
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise RuntimeError(f"no line with {text!r}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if text in line:
                return line

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def strip_origin(name="^TavixDock$"):
    """A strip's upper-left corner on screen (undecorated: the page's origin)."""
    # Not a tooltip: a tile's tooltip takes the program's name too.
    wids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                          text=True).stdout.split()
    wid = next(w for w in wids if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in subprocess.run(
        ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout)
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
    vals = dict(line.split("=", 1) for line in geo.split())
    return int(vals["X"]), int(vals["Y"])


def sample(proc, x, y, drawn_of):
    """One right-click at (x, y): the ms from the click to the rows."""
    xdo("mousemove", str(x), str(y))
    time.sleep(0.4)
    proc.drain()
    t0 = time.time() * 1000
    xdo("click", "3")
    line = proc.wait_for("drawn", 10)
    ms = drawn_of(line) - t0
    time.sleep(0.2)
    xdo("key", "Escape")
    return ms


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 20
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args = [a for a in args if a != str(runs)]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare = os.path.join(build, "bench", "panels", "menu", "bench_menu_bare")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_menu_bare")
    reexec_under_xvfb()

    tmp = tempfile.mkdtemp(prefix="tavix-bench-menu-")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        probe = open(os.path.join(HERE, "probe.js")).read()
        config = os.path.join(tmp, "config")
        os.makedirs(config)
        with open(os.path.join(config, "items.json"), "w") as f:
            json.dump([{"id": "1", "name": "Bench", "url": URL}], f)
        script = os.path.join(tmp, "dock.js")
        with open(script, "w") as f:
            f.write(DOCK_SCRIPT % json.dumps(probe))
        env = dict(os.environ, TAVIX_E2E="1", TAVIX_E2E_SCRIPT=script, TAVIX_CONFIG_DIR=config,
                   TAVIX_LOCAL_DIR=os.path.join(tmp, "local"), ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(tmp, "xdg"))

        ours = Proc([program], env)
        base = None
        try:
            armed = json.loads(ours.wait_for('"armed"', 60)[4:])
            ox, oy = strip_origin()
            x, y = ox + armed["armed"][0], oy + armed["armed"][1]
            rows = os.path.join(tmp, "rows.json")
            with open(rows, "w") as f:
                json.dump(ROWS, f, ensure_ascii=False)
            probe_file = os.path.join(tmp, "probe.js")
            with open(probe_file, "w") as f:
                f.write(probe)
            # The bare strip beside the program's, clicked at the same height.
            bx = ox - 300 if ox >= 600 else ox + 300
            base = Proc([bare, os.path.join(ROOT, "ui"), rows, probe_file], dict(env, BENCH_MENU_STRIP_X=str(bx)))
            base.wait_for("loaded", 30)
            time.sleep(1)
            # The window manager may have moved it off the program's strut.
            bare_x = strip_origin("^bench_menu_bare$")[0] + (x - ox)
            t_ours, t_bare = [], []
            for _ in range(runs):
                t_ours.append(sample(ours, x, y, lambda line: json.loads(line[4:])["drawn"]))
                t_bare.append(sample(base, bare_x, y, lambda line: float(line.split()[1])))
        finally:
            ours.stop()
            if base:
                base.stop()

        mo, mb = statistics.median(t_ours), statistics.median(t_bare)
        print(f"right-click to menu rows drawn (ms, median of {runs}): program {mo:.1f}, bare {mb:.1f}")
        print(f"  program p90 {statistics.quantiles(t_ours, n=10)[-1]:.1f}, bare p90 {statistics.quantiles(t_bare, n=10)[-1]:.1f}")
        ratio = mo / max(mb, 1e-9)
        print(f"  ratio {ratio:.2f}x (target <= {TARGET}x): {'PASS' if ratio <= TARGET else 'FAIL'}")
        return 0 if ratio <= TARGET else 1
    finally:
        wm.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
