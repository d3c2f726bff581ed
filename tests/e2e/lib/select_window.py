#!/usr/bin/python3
# A GTK window for the select menu's end-to-end test: one entry holding an
# e-mail address, exported over AT-SPI (run without NO_AT_BRIDGE), and a
# box below it that prints "press N" for every button press it receives.
# Prints "entry X Y W H" and "box X Y W H" (their rectangles on the screen)
# once mapped. Runs until killed.
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title='e2e-select')
win.set_default_size(500, 160)
win.move(120, 200)
entry = Gtk.Entry()
entry.set_text('mail@example.com')
entry.set_width_chars(40)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
box.set_border_width(20)
box.pack_start(entry, False, False, 0)
pad = Gtk.EventBox()
pad.set_size_request(460, 60)
pad.add(Gtk.Label(label='click here'))
box.pack_start(pad, False, False, 0)
win.add(box)
win.connect('destroy', Gtk.main_quit)


def pressed(_w, ev):
    print('press %d' % ev.button, flush=True)
    return False


pad.connect('button-press-event', pressed)


def report():
    gw = entry.get_window()
    if gw is None:
        return True
    ox, oy = win.get_window().get_origin()[1:]
    for name, w in (('entry', entry), ('box', pad)):
        alloc = w.get_allocation()
        ax, ay = w.translate_coordinates(win, 0, 0)
        print('%s %d %d %d %d' % (name, ox + ax, oy + ay, alloc.width, alloc.height), flush=True)
    return False


win.connect('map-event', lambda *_: GLib.timeout_add(200, report) and False)
win.show_all()
Gtk.main()
