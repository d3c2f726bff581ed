#!/usr/bin/python3
# A GTK window for the select menu's end-to-end test: one entry holding an
# e-mail address, exported over AT-SPI (run without NO_AT_BRIDGE). Prints
# "entry X Y W H" (the entry's rectangle on the screen) once it is mapped,
# and "press N" for every button press it receives. Runs until killed.
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title='e2e-select')
win.set_default_size(500, 120)
win.move(120, 200)
entry = Gtk.Entry()
entry.set_text('mail@example.com')
entry.set_width_chars(40)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
box.set_border_width(20)
box.pack_start(entry, False, False, 0)
win.add(box)
win.connect('destroy', Gtk.main_quit)


def pressed(_w, ev):
    print('press %d' % ev.button, flush=True)
    return False


entry.connect('button-press-event', pressed)
win.connect('button-press-event', pressed)


def report():
    gw = entry.get_window()
    if gw is None:
        return True
    alloc = entry.get_allocation()
    ox, oy = win.get_window().get_origin()[1:]
    ax, ay = entry.translate_coordinates(win, 0, 0)
    print('entry %d %d %d %d' % (ox + ax, oy + ay, alloc.width, alloc.height), flush=True)
    return False


win.connect('map-event', lambda *_: GLib.timeout_add(200, report) and False)
win.show_all()
Gtk.main()
