"""Wheel notches sent through XTest, timed on the same connection.

  outside N   pointer at (960, 500) over a test window: XTest button-4 press
              to the window's ButtonPress, N notches (half up, half down);
              prints one line of microseconds.
  card N      pointer at (1500, 2), in the top band: XTest press to the
              MapNotify of the card window (found by its name), waiting
              for it to hide between notches; prints one line of
              microseconds.
"""
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest


def notch(d, button):
    xtest.fake_input(d, X.ButtonPress, button)
    xtest.fake_input(d, X.ButtonRelease, button)
    d.flush()


def outside(d, n):
    s = d.screen()
    w = s.root.create_window(0, 100, s.width_in_pixels, 900, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                             background_pixel=0x808080, override_redirect=True,
                             event_mask=X.ButtonPressMask | X.ButtonReleaseMask)
    w.map()
    d.sync()
    xtest.fake_input(d, X.MotionNotify, x=960, y=500)
    d.sync()
    time.sleep(0.2)
    out = []
    for i in range(n + 5):
        button = 4 if i % 2 == 0 else 5
        t0 = time.perf_counter_ns()
        notch(d, button)
        while True:
            e = d.next_event()
            if e.type == X.ButtonPress and e.window.id == w.id:
                break
        t1 = time.perf_counter_ns()
        if i >= 5:  # the first few warm both sides up
            out.append((t1 - t0) // 1000)
        time.sleep(0.01)
    w.destroy()
    d.sync()
    return out


def find_card(d):
    for c in d.screen().root.query_tree().children:
        try:
            if c.get_wm_name() == "TavixDockEdgeOsd":
                return c.id
        except Exception:
            pass
    return None


def card(d, n):
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    card_id = find_card(d)
    if card_id is None:
        sys.exit("no card window")
    xtest.fake_input(d, X.MotionNotify, x=1500, y=2)
    d.sync()
    time.sleep(0.2)
    out = []
    for i in range(n):
        button = 4 if i % 2 == 0 else 5
        t0 = time.perf_counter_ns()
        notch(d, button)
        while True:
            e = d.next_event()
            if e.type == X.MapNotify and e.window.id == card_id:
                break
        out.append((time.perf_counter_ns() - t0) // 1000)
        while True:
            e = d.next_event()
            if e.type == X.UnmapNotify and e.window.id == card_id:
                break
        time.sleep(0.05)
    return out


def main():
    d = display.Display()
    if not d.has_extension("XTEST"):
        sys.exit("no XTEST")
    what, n = sys.argv[1], int(sys.argv[2])
    out = outside(d, n) if what == "outside" else card(d, n)
    print(" ".join(str(v) for v in out))


main()
