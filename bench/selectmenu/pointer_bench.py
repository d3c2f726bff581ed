"""The select menu's pointer benchmarks, driven with a real pointer.

The program runs on a Xephyr nested in the outer X server; XTest on the
outer display moves and clicks the outer pointer, which Xephyr turns into
events of its own (not XTest) devices, so the program sees a user's drag.
Run by pointer.sh, which sets up the servers, the program and the test
window and passes their facts in the environment:

  XEPHYR_OUTER, XEPHYR_DISPLAY, XEPHYR_X, XEPHYR_Y   the two displays
  APP_OUT, APP_ERR, PROGRAM_PID                      the program's output, pid
  AGENT_URL, AGENT_TOKEN                             its agent API
  DRAG_X1, DRAG_X2, DRAG_Y                           a drag across the entry

  drawn N    N drags (after two to warm up): the outer release to the
             stack's page reporting its cards drawn; prints microseconds.
  clicks N   N left clicks a side on a window of this driver, the outer
             press to the window's ButtonPress, selectMenu on and off by
             turns (set through the agent API, applied before each click);
             prints two lines of microseconds, on then off. With
             CLICK_FROZEN=1 a third side, selectMenu on with the program
             stopped (SIGSTOP) for the click, and a third line: a click that
             waited on the program would never arrive there.
  guide S    a drag, the pointer parked on the stack (hovering keeps it),
             then the CPU of the thread "dock-select-guide" over S seconds
             from /proc/<pid>/task/<tid>/stat; prints
             "<ticks> <clock ticks per second> <seconds> <runtime ns>",
             then the same four of IDLE_WAITER (a thread that only waits
             20 ms at a time, run over the same seconds) when it is set.
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

from Xlib import X, XK, display
from Xlib.ext import xtest

OUTER = display.Display(os.environ["XEPHYR_OUTER"])
NESTED = display.Display(os.environ["XEPHYR_DISPLAY"])
OX = int(os.environ["XEPHYR_X"])
OY = int(os.environ["XEPHYR_Y"])
APP_OUT = os.environ["APP_OUT"]
APP_ERR = os.environ["APP_ERR"]
APP_PID = int(os.environ["PROGRAM_PID"])
CLICK_GAP = float(os.environ.get("CLICK_GAP", "1.0"))


def fail(msg):
    sys.exit("pointer_bench: " + msg)


def count(path, text):
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if text in line)


def wait_until(what, pred, secs=20.0, poll=0.002):
    end = time.monotonic() + secs
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            fail("timed out waiting: " + what)
        time.sleep(poll)


def nested_pointer():
    p = NESTED.screen().root.query_pointer()
    return p.root_x, p.root_y


def move(x, y):
    """The real pointer to (x, y) of the nested screen, waited for there."""
    xtest.fake_input(OUTER, X.MotionNotify, x=OX + x, y=OY + y)
    OUTER.sync()
    wait_until("the nested pointer at (%d, %d)" % (x, y), lambda: nested_pointer() == (x, y))


def button(down):
    xtest.fake_input(OUTER, X.ButtonPress if down else X.ButtonRelease, 1)
    OUTER.sync()


def key(name, down):
    code = OUTER.keysym_to_keycode(XK.string_to_keysym(name))
    xtest.fake_input(OUTER, X.KeyPress if down else X.KeyRelease, code)
    OUTER.sync()


def drawn_reports():
    out = []
    with open(APP_OUT, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("E2E ") and '"phase":"select-drawn"' in line:
                out.append(json.loads(line[4:])["at"])
    return out


def hide_with_esc():
    """Esc held on the outer keyboard (a real key to Xephyr) until the guide sees it."""
    n = count(APP_ERR, "[sel] 收起")
    key("Escape", True)
    wait_until("the stack hidden by Esc", lambda: count(APP_ERR, "[sel] 收起") > n, poll=0.01)
    key("Escape", False)


def drag():
    """A real drag across the entry; the time of the release (epoch seconds)."""
    x1, x2, y = int(os.environ["DRAG_X1"]), int(os.environ["DRAG_X2"]), int(os.environ["DRAG_Y"])
    move(x1, y)
    button(True)
    move((x1 + x2) // 2, y)
    time.sleep(0.1)  # a drag lasts at least 80 ms
    move(x2, y)
    t0 = time.time()
    button(False)
    return t0


def drawn(n):
    out = []
    for i in range(n + 2):
        before = len(drawn_reports())
        t0 = drag()
        reports = wait_until("the stack drawn", lambda: (r := drawn_reports())[before:] and r)
        t1 = reports[before] / 1000.0
        if i >= 2:  # the first ones load the page and warm the caches
            out.append(int((t1 - t0) * 1e6))
        hide_with_esc()
        time.sleep(0.2)
    print(" ".join(str(v) for v in out))


def set_select_menu(on):
    n = count(APP_ERR, "[sel] 划词动作：" + ("开" if on else "关"))
    req = urllib.request.Request(os.environ["AGENT_URL"] + "/prefs", method="PUT",
                                 data=json.dumps({"selectMenu": on}).encode(),
                                 headers={"Authorization": "Bearer " + os.environ["AGENT_TOKEN"],
                                          "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        if r.status != 200:
            fail("PUT /prefs answered %d" % r.status)
    wait_until("selectMenu %s applied" % on,
               lambda: count(APP_ERR, "[sel] 划词动作：" + ("开" if on else "关")) > n, poll=0.01)


def clicks(n):
    s = NESTED.screen()
    wx, wy, ww, wh = 600, 560, 240, 120
    w = s.root.create_window(wx, wy, ww, wh, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                             background_pixel=s.white_pixel, override_redirect=True,
                             event_mask=X.ButtonPressMask | X.ButtonReleaseMask)
    w.map()
    NESTED.sync()
    move(wx + ww // 2, wy + wh // 2)
    time.sleep(0.2)

    def one():
        t0 = time.perf_counter_ns()
        button(True)
        while True:
            e = NESTED.next_event()
            if e.type == X.ButtonPress and e.window.id == w.id:
                break
        t1 = time.perf_counter_ns()
        button(False)
        while True:
            e = NESTED.next_event()
            if e.type == X.ButtonRelease and e.window.id == w.id:
                break
        return (t1 - t0) // 1000

    frozen = os.environ.get("CLICK_FROZEN") == "1"
    got = {"on": [], "off": [], "frozen": []}
    order = ["on", "off"] + (["frozen"] if frozen else [])
    for i in range(n + 2):
        # Sides by turns, each first in its turn.
        for side in order[i % len(order):] + order[:i % len(order)]:
            set_select_menu(side != "off")
            time.sleep(CLICK_GAP)  # apart from the last click (no double click), the apply settled
            if side == "frozen":
                os.kill(APP_PID, signal.SIGSTOP)
            try:
                v = one()
            finally:
                if side == "frozen":
                    os.kill(APP_PID, signal.SIGCONT)
            if i >= 2:
                got[side].append(v)
    set_select_menu(True)
    w.destroy()
    NESTED.sync()
    for side in order:
        print(" ".join(str(v) for v in got[side]))


def guide_tid():
    # The kernel keeps a thread's first 15 bytes of name.
    name = "dock-select-guide"[:15]
    for tid in os.listdir("/proc/%d/task" % APP_PID):
        try:
            with open("/proc/%d/task/%s/comm" % (APP_PID, tid)) as f:
                if f.read().strip() == name:
                    return tid
        except OSError:
            pass
    fail("no thread dock-select-guide")


def thread_cpu(tid):
    with open("/proc/%d/task/%s/stat" % (APP_PID, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; fields[0] is field 3.
    ticks = int(fields[11]) + int(fields[12])
    with open("/proc/%d/task/%s/schedstat" % (APP_PID, tid)) as f:
        ns = int(f.read().split()[0])
    return ticks, ns


def guide(secs):
    before = len(drawn_reports())
    drag()
    wait_until("the stack drawn", lambda: len(drawn_reports()) > before)
    x, y, w, h = stack_rect()
    move(x + w // 2, y + h // 2)  # on the stack: hovering keeps it shown
    hidden = count(APP_ERR, "[sel] 收起")
    tid = guide_tid()
    waiter = os.environ.get("IDLE_WAITER")
    floor = subprocess.Popen([waiter, str(secs)], stdout=subprocess.PIPE, text=True) if waiter else None
    t0, ns0 = thread_cpu(tid)
    start = time.monotonic()
    time.sleep(secs)
    t1, ns1 = thread_cpu(tid)
    took = time.monotonic() - start
    if count(APP_ERR, "[sel] 收起") != hidden:
        fail("the stack was hidden during the measurement")
    extra = ""
    if floor:
        out, _ = floor.communicate(timeout=secs + 30)
        extra = " " + out.strip()
    print(t1 - t0, os.sysconf("SC_CLK_TCK"), "%.3f" % took, ns1 - ns0, extra)
    hide_with_esc()


def stack_rect():
    def find(w):
        name = w.get_wm_name()
        if name == "select menu" and w.get_attributes().map_state == X.IsViewable:
            return w
        for c in w.query_tree().children:
            f = find(c)
            if f:
                return f
        return None

    w = wait_until("the stack window", lambda: find(NESTED.screen().root))
    g = w.get_geometry()
    t = w.translate_coords(NESTED.screen().root, 0, 0)
    return -t.x, -t.y, g.width, g.height


def main():
    mode, arg = sys.argv[1], int(sys.argv[2])
    {"drawn": drawn, "clicks": clicks, "guide": guide}[mode](arg)


main()
