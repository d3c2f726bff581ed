#!/usr/bin/python3
# Small X11 helpers for the end-to-end scripts (Debian's python3-xlib).
#
#   xtool.py panel <top|bottom> <height>   a dock-type window along that edge
#       of the screen that reserves its height with struts, like a desktop
#       panel; prints "panel <window id>" once mapped and runs until killed.
#   xtool.py shape <window id>             "empty" when the window's bounding
#       shape draws nothing, "whole" when it has none, else "partial".
#   xtool.py output-off <output name>      turns a RandR output off, keeping the
#       screen's size: windows on that monitor stay where they were, now on
#       no monitor (as after `xrandr --fb <size> --output <name> --off`).
#   xtool.py pointer-free                  exits 0 when no client holds the
#       pointer (a grab of its own succeeds and is let go at once), else 1.
#   xtool.py inside <window id> <x> <y>     "in" when the window's bounding
#       shape holds that pixel (window coordinates), else "out".
#   xtool.py tooltips                       the number of tooltip windows shown.
import sys
import time

from Xlib import X, Xatom, Xutil, display, error
from Xlib.ext import randr, shape


def panel(edge, height):
    d = display.Display()
    s = d.screen()
    w, h = s.width_in_pixels, s.height_in_pixels
    y = 0 if edge == 'top' else h - height
    win = s.root.create_window(0, y, w, height, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                               background_pixel=0x3366cc, event_mask=X.ExposureMask)
    atom = d.intern_atom
    win.set_wm_name('e2e-panel')
    win.set_wm_class('e2epanel', 'E2EPanel')
    # Where it asked to be: without this the window manager centres it.
    win.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition | Xutil.USSize | Xutil.PSize,
                            x=0, y=y, width=w, height=height)
    # The type is read when the window manager takes the window: set it first.
    win.change_property(atom('_NET_WM_WINDOW_TYPE'), Xatom.ATOM, 32, [atom('_NET_WM_WINDOW_TYPE_DOCK')])
    strut = [0] * 12
    if edge == 'top':
        strut[2], strut[8], strut[9] = height, 0, w - 1
    else:
        strut[3], strut[10], strut[11] = height, 0, w - 1
    win.change_property(atom('_NET_WM_STRUT_PARTIAL'), Xatom.CARDINAL, 32, strut)
    win.change_property(atom('_NET_WM_STRUT'), Xatom.CARDINAL, 32, strut[:4])
    win.map()
    d.sync()
    print('panel', win.id, flush=True)
    try:
        while True:
            while d.pending_events():
                d.next_event()
            time.sleep(0.1)
    except error.ConnectionClosedError:
        pass  # the X server ended with the test


def shape_of(wid):
    d = display.Display()
    win = d.create_resource_object('window', wid)
    if not win.shape_query_extents().bounding_shaped:
        print('whole')
        return
    rects = win.shape_get_rectangles(shape.SK.Bounding).rectangles
    print('empty' if not rects else 'partial')


def output_off(name):
    d = display.Display()
    root = d.screen().root
    res = root.xrandr_get_screen_resources()
    ts = res.config_timestamp
    found = False
    for o in res.outputs:
        info = d.xrandr_get_output_info(o, ts)
        if info.name == name and info.crtc:
            d.xrandr_set_crtc_config(info.crtc, ts, 0, 0, 0, randr.Rotate_0, [])
            found = True
    if not found:
        sys.exit('no lit output named ' + name)
    d.sync()


def pointer_free():
    d = display.Display()
    r = d.screen().root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE, X.CurrentTime)
    if r == X.GrabSuccess:
        d.ungrab_pointer(X.CurrentTime)
        d.sync()
    sys.exit(0 if r == X.GrabSuccess else 1)


def inside(wid, x, y):
    d = display.Display()
    win = d.create_resource_object('window', wid)
    if not win.shape_query_extents().bounding_shaped:
        g = win.get_geometry()
        print('in' if 0 <= x < g.width and 0 <= y < g.height else 'out')
        return
    for r in win.shape_get_rectangles(shape.SK.Bounding).rectangles:
        if r.x <= x < r.x + r.width and r.y <= y < r.y + r.height:
            print('in')
            return
    print('out')


def tooltips():
    d = display.Display()
    kind = d.intern_atom('_NET_WM_WINDOW_TYPE')
    tip = d.intern_atom('_NET_WM_WINDOW_TYPE_TOOLTIP')
    n = 0
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            p = w.get_full_property(kind, Xatom.ATOM)
        except error.BadWindow:
            continue
        if p and tip in p.value:
            n += 1
    print(n)


if __name__ == '__main__':
    if sys.argv[1] == 'panel':
        panel(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == 'shape':
        shape_of(int(sys.argv[2], 0))
    elif sys.argv[1] == 'output-off':
        output_off(sys.argv[2])
    elif sys.argv[1] == 'pointer-free':
        pointer_free()
    elif sys.argv[1] == 'tooltips':
        tooltips()
    elif sys.argv[1] == 'inside':
        inside(int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit('usage: xtool.py panel <top|bottom> <height> | shape <window id> | output-off <output name>'
                 ' | pointer-free | inside <window id> <x> <y> | tooltips')
