#!/usr/bin/python3
# A stand-in for the desktop's file manager on the session bus: it owns
# org.freedesktop.FileManager1 and writes each call it is given as lines
# "<method> <uri>", one a URI, to standard output, so a test sees what the
# program asked for without a file manager opening windows on the server.
# It prints "ready" once the name is its own; a test waits for that line.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
METHOD = '<method name="{}"><arg type="as" name="URIs" direction="in"/>' \
         '<arg type="s" name="StartupId" direction="in"/></method>'
XML = '<node><interface name="{}">{}</interface></node>'.format(
    NAME, "".join(METHOD.format(m) for m in ("ShowFolders", "ShowItems", "ShowItemProperties")))


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _startup = params.unpack()
    for uri in uris:
        print(method, uri, flush=True)
    invocation.return_value(None)


def on_bus(conn, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)


def on_name(_conn, _name):
    print("ready", flush=True)


def on_lost(_conn, _name):
    print("lost the name " + NAME, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
