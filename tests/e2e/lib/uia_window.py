#!/usr/bin/python3
# A GTK window for the text-field sampler's end-to-end test: an entry with
# "selected" selected has the focus; on SIGUSR1 (the test has seen the first
# answer) the focus moves to a password entry whose text is selected too.
# Runs until killed.
import signal

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title='e2e-uia')
win.set_default_size(400, 120)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
entry = Gtk.Entry()
entry.set_text('some selected words')
password = Gtk.Entry()
password.set_visibility(False)
password.set_text('secret')
box.pack_start(entry, False, False, 0)
box.pack_start(password, False, False, 0)
win.add(box)
win.connect('destroy', Gtk.main_quit)
win.show_all()


def select_entry():
    entry.grab_focus()
    entry.select_region(5, 13)
    return False


def select_password():
    password.grab_focus()
    password.select_region(0, -1)
    return False


GLib.idle_add(select_entry)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, select_password)
Gtk.main()
