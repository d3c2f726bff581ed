#!/usr/bin/python3
# A GTK window of 2,000 widgets for the text-field sampler's bench: 1,999
# labels and buttons in a grid, then an entry last in the tree with the
# focus and "some sel" selected. SIGUSR1 selects "selected" instead (the
# program's side is timed while it shows), SIGUSR2 goes back; both
# selections have the same length. Prints "ready" once the first selection
# is made; runs until killed. Started without NO_AT_BRIDGE so its widgets
# are exported.
import signal

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title='bench-uia-2000')
win.set_default_size(900, 700)
grid = Gtk.Grid()
for i in range(1999):
    w = Gtk.Label(label='label %d' % i) if i % 2 == 0 else Gtk.Button(label='button %d' % i)
    grid.attach(w, i % 20, i // 20, 1, 1)
entry = Gtk.Entry()
entry.set_text('some selected words')
grid.attach(entry, 0, 100, 20, 1)
scroll = Gtk.ScrolledWindow()
scroll.add(grid)
win.add(scroll)
win.connect('destroy', Gtk.main_quit)
win.show_all()


def select(start, end):
    entry.select_region(start, end)
    return True  # keep the signal handler


def select_entry():
    win.present()
    entry.grab_focus()
    entry.select_region(0, 8)
    print('ready', flush=True)
    return False


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, select, 5, 13)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, select, 0, 8)
GLib.timeout_add(500, select_entry)
Gtk.main()
