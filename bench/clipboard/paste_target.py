#!/usr/bin/python3
# The paste benchmark's target window (python3-xlib): on Ctrl+V it asks the
# CLIPBOARD selection for UTF8_STRING, as an editor does, and when the text
# has arrived prints "pasted <Unix time in ms> <text>", so the paste is timed
# to the text in the window, not to the key. Prints "target <window id>" once
# mapped and runs until killed or the X server ends.
import sys
import time

from Xlib import X, XK, display, error


def main():
    d = display.Display()
    s = d.screen()
    win = s.root.create_window(300, 300, 320, 120, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                               background_pixel=s.white_pixel,
                               event_mask=X.KeyPressMask | X.ExposureMask | X.PropertyChangeMask)
    win.set_wm_name('bench-paste-target')
    win.set_wm_class('benchpastetarget', 'BenchPasteTarget')
    win.set_wm_hints(flags=1, input=1)  # InputHint: it takes the keyboard focus
    win.map()
    d.sync()
    print('target', win.id, flush=True)
    clipboard = d.intern_atom('CLIPBOARD')
    utf8 = d.intern_atom('UTF8_STRING')
    into = d.intern_atom('BENCH_PASTE')
    v = d.keysym_to_keycode(XK.XK_v)
    try:
        while True:
            e = d.next_event()
            if e.type == X.KeyPress and e.detail == v and e.state & X.ControlMask:
                win.convert_selection(clipboard, utf8, into, X.CurrentTime)
                d.flush()
            elif e.type == X.SelectionNotify and e.property != X.NONE:
                prop = win.get_full_property(into, X.AnyPropertyType)
                text = prop.value.decode('utf-8', 'replace') if prop else ''
                print('pasted', f'{time.time() * 1000:.3f}', text, flush=True)
    except error.ConnectionClosedError:
        pass


if __name__ == '__main__':
    sys.exit(main())
