#!/usr/bin/python3
# The keyboard as another X client sees it, for the end-to-end scripts
# (Debian's python3-xlib).
#
#   xkeys.py grab <mods> <keysym>   tries a passive grab of the chord on the
#       root window, as another program would: prints "grabbed" (and lets it
#       go again) or "taken" when someone else holds it. mods: "ctrl+alt",
#       "alt", "none"…
#   xkeys.py held                   the keysym names of the keys down now.
import sys

from Xlib import X, XK, display, error


def mask_of(d, mods):
    masks = {'ctrl': X.ControlMask, 'shift': X.ShiftMask}
    # Alt and Super: the modifier bits that carry Alt_L and Super_L.
    mapping = d.get_modifier_mapping()
    for name, sym in (('alt', XK.XK_Alt_L), ('win', XK.XK_Super_L)):
        code = d.keysym_to_keycode(sym)
        for bit, codes in enumerate(mapping):
            if code in codes:
                masks[name] = 1 << bit
    m = 0
    for part in mods.split('+'):
        if part and part != 'none':
            m |= masks[part]
    return m


def grab(mods, keysym):
    d = display.Display()
    root = d.screen().root
    code = d.keysym_to_keycode(XK.string_to_keysym(keysym))
    catcher = error.CatchError(error.BadAccess)
    root.grab_key(code, mask_of(d, mods), False, X.GrabModeAsync, X.GrabModeAsync, onerror=catcher)
    d.sync()
    if catcher.get_error():
        print('taken')
        return
    root.ungrab_key(code, mask_of(d, mods))
    d.sync()
    print('grabbed')


def held():
    d = display.Display()
    keys = d.query_keymap()
    by_sym = {}
    for n in dir(XK):
        if n.startswith('XK_'):
            by_sym.setdefault(getattr(XK, n), n[3:])
    names = []
    for byte, bits in enumerate(keys):
        for bit in range(8):
            if bits & (1 << bit):
                sym = d.keycode_to_keysym(byte * 8 + bit, 0)
                names.append(by_sym.get(sym, str(sym)))
    print(' '.join(names))


if __name__ == '__main__':
    if sys.argv[1] == 'grab':
        grab(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'held':
        held()
