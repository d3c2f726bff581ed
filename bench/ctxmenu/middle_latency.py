"""Middle clicks sent through XTest, timed on the same connection.

  outside N   pointer at (960, 500) over a test window: XTest button-2 press
              to the window's ButtonPress, N clicks 0.6 s apart (an XTest
              press within 500 ms of an accepted one counts as a repeat);
              prints one line of microseconds.
"""
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest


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
    for i in range(n + 2):
        t0 = time.perf_counter_ns()
        xtest.fake_input(d, X.ButtonPress, 2)
        d.flush()
        while True:
            e = d.next_event()
            if e.type == X.ButtonPress and e.window.id == w.id:
                break
        t1 = time.perf_counter_ns()
        xtest.fake_input(d, X.ButtonRelease, 2)
        d.flush()
        if i >= 2:  # the first ones warm both sides up
            out.append((t1 - t0) // 1000)
        time.sleep(0.6)
    w.destroy()
    d.sync()
    return out


def main():
    d = display.Display()
    if not d.has_extension("XTEST"):
        sys.exit("no XTEST")
    print(" ".join(str(v) for v in outside(d, int(sys.argv[2]))))


main()
