#!/usr/bin/env python3
"""Middle-click menu benchmarks: the real program against no program and
against a bare program, sample by sample.

  python3 bench/ctxmenu/run.py [BUILD_DIR] [--clicks N] [--only passed|rows]

Two X servers of the runner's own (Xvfb, 1920x1080, no window manager, the
display numbers picked by the servers themselves), one a side, so the sides
run at the same time and their samples alternate one by one (the side that
goes first alternates too); a change of load hits both alike.

1. passed: ctxMenu on, ctxHoldMs 500. An XTest middle press at (960, 500)
   over a test window to that window's ButtonPress (the program's passive
   grab replays the press), timed on the runner's connection, against the
   same click on the server without the program. Target: p50 at most 1.5x,
   p99 at most 2x.
2. rows: ctxHoldMs 0. The same press to the menu page's rows drawn, against
   bench_ctxmenu_bare on the other server: the same page (ui/ctx.html),
   already loaded, shown beside the pointer at the program's size with the
   program's rows on the same X event (a middle press on its target window).
   Both ends are stamped by this runner on one monotonic clock: the press
   before it is sent, the rows as each side's report line arrives (each
   carries one page-to-process hop and one pipe). Target: median at most
   1.3x.

Exit status 0 when every target measured is met.
"""
import json
import os
import queue
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

try:
    from Xlib import X, display
    from Xlib.ext import xtest
except ImportError:  # python3-xlib is the system's (Debian's) package
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "bench", "ctxmenu")
UI = os.path.join(ROOT, "ui")
PASSED_P50, PASSED_P99, ROWS_MEDIAN = 1.5, 2.0, 1.3
POINT = (960, 500)
WARM = 2  # samples a side left out at the start (the menu page loads on its first show)

PROGRAM_PRELUDE = "window.__benchDrawn = () => invoke('__e2e_report', { drawn: 1 });\n"
BARE_PRELUDE = "window.__benchDrawn = () => window.webkit.messageHandlers.bench.postMessage('drawn');\n"


def start_xvfb():
    """An Xvfb that picks its own display number; (process, ":N")."""
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                          "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    got = b""
    deadline = time.monotonic() + 20
    while not got.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([r], [], [], left)[0]:
            p.kill()
            sys.exit("Xvfb did not start")
        chunk = os.read(r, 64)
        if not chunk:
            sys.exit("Xvfb did not start")
        got += chunk
    os.close(r)
    return p, ":" + got.decode().strip()


class Proc:
    """A process whose stdout and stderr lines arrive on queues, each with
    the runner's monotonic stamp of its arrival."""

    def __init__(self, cmd, env):
        self.p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = queue.Queue(), queue.Queue()
        threading.Thread(target=self._pump, args=(self.p.stdout, self.out), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.p.stderr, self.err), daemon=True).start()

    @staticmethod
    def _pump(f, q):
        for line in f:
            q.put((time.monotonic(), line.strip()))

    @staticmethod
    def wait_for(q, text, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no line with {text!r}")
            try:
                at, line = q.get(timeout=left)
            except queue.Empty:
                continue
            if text in line:
                return at, line

    @staticmethod
    def drain(q):
        while not q.empty():
            q.get_nowait()

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


class Screen:
    """One X server: a connection with a test window under POINT."""

    def __init__(self, name, window=True):
        self.name = name
        self.d = display.Display(name)
        if not self.d.has_extension("XTEST"):
            sys.exit("no XTEST on " + name)
        s = self.d.screen()
        self.root = s.root
        self.w = None
        if window:
            self.w = s.root.create_window(0, 100, s.width_in_pixels, 900, 0, s.root_depth, X.InputOutput,
                                          X.CopyFromParent, background_pixel=0x808080, override_redirect=True,
                                          event_mask=X.ButtonPressMask | X.ButtonReleaseMask)
            self.w.map()
        self.d.sync()
        xtest.fake_input(self.d, X.MotionNotify, x=POINT[0], y=POINT[1])
        self.d.sync()

    def press(self):
        xtest.fake_input(self.d, X.ButtonPress, 2)
        self.d.flush()

    def release(self):
        xtest.fake_input(self.d, X.ButtonRelease, 2)
        self.d.flush()

    def escape(self):
        code = self.d.keysym_to_keycode(0xff1b)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.flush()

    def passed_click(self):
        """One middle click: µs from the press to the test window's ButtonPress."""
        t0 = time.perf_counter_ns()
        self.press()
        deadline = time.monotonic() + 10
        while True:
            if not self.d.pending_events():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("the test window on " + self.name + " never had the press")
                select.select([self.d.fileno()], [], [], left)
                continue
            e = self.d.next_event()
            if e.type == X.ButtonPress and e.window.id == self.w.id:
                break
        t1 = time.perf_counter_ns()
        self.release()
        return (t1 - t0) // 1000

    def find(self, title):
        """The top-level window with this name, or None."""
        for w in self.root.query_tree().children:
            try:
                if w.get_wm_name() == title:
                    return w
            except Exception:
                continue
        return None

    def mapped(self, w):
        return w is not None and w.get_attributes().map_state == X.IsViewable


def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def base_env(tmp, disp, hold, extra=None):
    config = os.path.join(tmp, "config-" + disp.strip(":"))
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "prefs.json"), "w") as f:
        json.dump({"ctxMenu": True, "ctxHoldMs": hold}, f)
    env = dict(os.environ, DISPLAY=disp, TAVIX_CONFIG_DIR=config, TAVIX_LOCAL_DIR=os.path.join(tmp, "local"),
               XDG_CONFIG_HOME=os.path.join(tmp, "xdg"), XDG_DATA_HOME=os.path.join(tmp, "xdg-data"),
               ASAN_OPTIONS="detect_leaks=0")
    # A session bus of the run's own, as a desktop has one: the program's
    # text sampler reaches the accessibility bus through it (started on
    # demand) and answers each press's question for selected text.
    env["DBUS_SESSION_BUS_ADDRESS"] = SESSION_BUS[0]
    env["NO_AT_BRIDGE"] = "1"
    env.update(extra or {})
    return env


SESSION_BUS = [""]


def start_session_bus(tmp):
    address = "unix:path=" + os.path.join(tmp, "session.bus")
    p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                          "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if not p.stdout.readline().strip():
        sys.exit("dbus-daemon did not start")
    SESSION_BUS[0] = address
    return p


def start_program(program, env):
    p = Proc([program], env)
    want = {"[ctx] 中键钩子已装上", "[ctx] 中键菜单：开"}  # in either order
    deadline = time.monotonic() + 30
    while want:
        _, line = p.wait_for(p.err, "[", max(0.1, deadline - time.monotonic()))
        want = {w for w in want if w not in line}
    time.sleep(2)  # the rest of start-up settles
    return p


def run_passed(program, tmp, ours, bare, clicks):
    app = start_program(program, base_env(tmp, ours.name, 500))
    t_ours, t_bare = [], []
    try:
        for i in range(clicks + WARM):
            # Each side's clicks stay 0.6 s apart, also where the order turns
            # (an XTest press within 500 ms of an accepted one is a repeat).
            order = [(ours, t_ours), (bare, t_bare)]
            if i % 2:
                order.reverse()
            for side, out in order:
                v = side.passed_click()
                if i >= WARM:
                    out.append(v)
                time.sleep(0.6)
    except Exception:
        app.stop()
        while not app.err.empty():
            print(app.err.get()[1], file=sys.stderr)
        raise
    finally:
        app.stop()
    b50, b99, d50, d99 = pct(t_bare, 50), pct(t_bare, 99), pct(t_ours, 50), pct(t_ours, 99)
    r50, r99 = d50 / b50, d99 / b99
    ok = r50 <= PASSED_P50 and r99 <= PASSED_P99
    print(f"middle click passed on, {clicks} clicks a side: without the program p50 {b50} us p99 {b99} us; "
          f"with it p50 {d50} us p99 {d99} us; ratio p50 {r50:.2f}x p99 {r99:.2f}x "
          f"(target {PASSED_P50}x / {PASSED_P99}x): {'PASS' if ok else 'FAIL'}", flush=True)
    return ok


def rows_sample(side, proc, q, ready, closed):
    """One press to the rows drawn (ms, the runner's clock), then Escape."""
    proc.drain(q)
    t0 = time.monotonic()
    side.press()
    at, _ = proc.wait_for(q, ready, 10)
    side.release()
    time.sleep(0.15)
    side.escape()
    closed()
    return (at - t0) * 1000


def wait_until(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise RuntimeError("no " + what)
        time.sleep(0.02)


def run_rows(program, bare_exe, tmp, ours, bare, clicks):
    probe = open(os.path.join(HERE, "probe.js")).read()
    prog_script = os.path.join(tmp, "program-page.js")
    # The program's side also hands the runner the rows it drew the first
    # time (after its report), for the bare side to show the same.
    with open(prog_script, "w") as f:
        f.write(PROGRAM_PRELUDE + probe + """
(() => {
  if (!document.getElementById('ctxrows') || window.__payloadSent) return;
  window.__payloadSent = true;
  const rows = document.getElementById('ctxrows');
  const sent = new MutationObserver(() => {
    if (!rows.querySelector('.ctxit')) return;
    sent.disconnect();
    setTimeout(() => invoke('get_ctx_menu', {}).then((p) => invoke('__e2e_report', { payload: p })), 200);
  });
  sent.observe(rows, { childList: true });
})();
""")
    # The test hooks are on with a dock page script (here one doing nothing).
    dock_script = os.path.join(tmp, "dock.js")
    with open(dock_script, "w") as f:
        f.write("// the dock page does nothing for this benchmark\n")
    app = start_program(program, base_env(tmp, ours.name, 0, {"TAVIX_E2E": "1", "TAVIX_E2E_SCRIPT": dock_script,
                                                              "TAVIX_E2E_PANEL_SCRIPT": prog_script}))
    base = None
    try:
        def menu_of(side, title):
            return lambda: side.mapped(side.find(title))

        def gone(side, title):
            return lambda: wait_until(lambda: not side.mapped(side.find(title)), 5, title + " hidden")

        # A first showing on the program's side: its rows and size for the bare one.
        Proc.drain(app.out)
        ours.press()
        Proc.wait_for(app.out, '"drawn"', 30)
        ours.release()
        _, line = Proc.wait_for(app.out, '"payload"', 10)
        payload = json.loads(line[4:])["payload"]
        wait_until(menu_of(ours, "ctx menu"), 5, "program's menu")
        g = ours.find("ctx menu").get_geometry()
        ours.escape()
        gone(ours, "ctx menu")()
        payload_file = os.path.join(tmp, "payload.json")
        with open(payload_file, "w") as f:
            json.dump(payload, f, ensure_ascii=False)
        bare_script = os.path.join(tmp, "bare-page.js")
        with open(bare_script, "w") as f:
            f.write(BARE_PRELUDE + probe)
        base = Proc([bare_exe, UI, payload_file, bare_script, str(g.width), str(g.height)],
                    dict(os.environ, DISPLAY=bare.name, DBUS_SESSION_BUS_ADDRESS=SESSION_BUS[0], NO_AT_BRIDGE="1"))
        Proc.wait_for(base.out, "loaded", 30)
        time.sleep(1)
        t_ours, t_bare = [], []
        sides = [
            (ours, app, t_ours, '"drawn"', gone(ours, "ctx menu")),
            (bare, base, t_bare, "drawn", gone(bare, "bare ctx menu")),
        ]
        for i in range(clicks + WARM):
            order = sides if i % 2 == 0 else list(reversed(sides))
            for side, proc, out, ready, closed in order:
                v = rows_sample(side, proc, proc.out, ready, closed)
                if i >= WARM:
                    out.append(v)
                time.sleep(0.6)  # an XTest press within 500 ms of an accepted one is a repeat
    except Exception:
        app.stop()
        for q in (app.out, app.err):
            while not q.empty():
                print(q.get()[1], file=sys.stderr)
        raise
    finally:
        app.stop()
        if base:
            base.stop()
    mo, mb = statistics.median(t_ours), statistics.median(t_bare)
    ratio = mo / max(mb, 1e-9)
    ok = ratio <= ROWS_MEDIAN
    print(f"middle press to the menu's rows drawn, {clicks} a side: program median {mo:.2f} ms "
          f"(p90 {pct(t_ours, 90):.2f}), bare median {mb:.2f} ms (p90 {pct(t_bare, 90):.2f}); "
          f"ratio {ratio:.2f}x (target {ROWS_MEDIAN}x): {'PASS' if ok else 'FAIL'}", flush=True)
    return ok


def main():
    # A stop from outside (timeout, Ctrl+C) still ends the servers and the program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    args = sys.argv[1:]
    clicks, only = 100, None
    if "--clicks" in args:
        i = args.index("--clicks")
        clicks = int(args[i + 1])
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "tavixdock")
    bare_exe = os.path.join(build, "bench", "ctxmenu", "bench_ctxmenu_bare")
    for exe in (program,) + ((bare_exe,) if only != "passed" else ()):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the targets tavixdock and bench_ctxmenu_bare")

    tmp = tempfile.mkdtemp(prefix="tavix-bench-ctxmenu-")
    servers = []
    try:
        servers.append(start_session_bus(tmp))
        ok = True
        if only in (None, "passed"):
            xa, da = start_xvfb()
            xb, db = start_xvfb()
            servers += [xa, xb]
            ok = run_passed(program, tmp, Screen(da), Screen(db), clicks) and ok
        if only in (None, "rows"):
            xa, da = start_xvfb()
            xb, db = start_xvfb()
            servers += [xa, xb]
            ok = run_rows(program, bare_exe, tmp, Screen(da), Screen(db, window=False), clicks) and ok
        return 0 if ok else 1
    finally:
        for s in servers:
            s.terminate()
            s.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
