#!/usr/bin/python3
# Another program's window that takes a paste (Debian's python3-xlib): on
# Ctrl+V it prints "ctrl-v <Unix time in ms>", asks the CLIPBOARD selection
# for UTF8_STRING, as an editor does, and prints "arrived <Unix time in ms>
# <text>" then "pasted <text>". Prints "pastebox <window id>" once mapped and
# runs until killed or the X server ends.
import sys
import time

from Xlib import X, XK, Xatom, display, error


def main():
    d = display.Display()
    s = d.screen()
    win = s.root.create_window(300, 300, 320, 120, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                               background_pixel=s.white_pixel,
                               event_mask=X.KeyPressMask | X.ExposureMask | X.PropertyChangeMask)
    win.set_wm_name('e2e-pastebox')
    win.set_wm_class('e2epastebox', 'E2EPastebox')
    win.set_wm_hints(flags=1, input=1)  # InputHint: it takes the keyboard focus
    win.map()
    d.sync()
    print('pastebox', win.id, flush=True)
    clipboard = d.intern_atom('CLIPBOARD')
    utf8 = d.intern_atom('UTF8_STRING')
    into = d.intern_atom('E2E_PASTE')
    v = d.keysym_to_keycode(XK.XK_v)
    try:
        while True:
            e = d.next_event()
            if e.type == X.KeyPress and e.detail == v and e.state & X.ControlMask:
                print('ctrl-v', int(time.time() * 1000), flush=True)
                win.convert_selection(clipboard, utf8, into, X.CurrentTime)
                d.flush()
            elif e.type == X.SelectionNotify and e.property != X.NONE:
                prop = win.get_full_property(into, X.AnyPropertyType)
                text = prop.value.decode('utf-8', 'replace') if prop else ''
                # When the text arrived, for a timing, then the text itself.
                print('arrived', f'{time.time() * 1000:.3f}', text, flush=True)
                print('pasted', text, flush=True)
    except error.ConnectionClosedError:
        pass


if __name__ == '__main__':
    sys.exit(main())
