/*
 * Talks to the X server over GDK's own connection and reports a missing X11 display as null, None,
 * 0, false or an empty list, so callers test the result rather than the display. Property reads go
 * through long_prop, which request_frame_extents polls after sending its request.
 */
#include "platform/gtk/x11_props.h"

#include "platform/gtk/gtk_shell.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tavix::platform::gtk {

Display* xdisplay() {
  GdkDisplay* d = gdk_display_get_default();
  // Under Wayland GDK has a default display too, but with no Xlib connection behind it.
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

Atom atom(const char* name) {
  Display* dpy = xdisplay();
  return dpy ? XInternAtom(dpy, name, False) : None;
}

std::vector<long> long_prop(Window w, const char* name, Atom type) {
  Display* dpy = xdisplay();
  std::vector<long> out;
  if (!dpy) return out;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gd = gdk_display_get_default();
  // The window can vanish before the read; untrapped, the X error would reach GDK's handler, which
  // ends the program.
  gdk_x11_display_error_trap_push(gd);
  int rc = XGetWindowProperty(dpy, w, atom(name), 0, 1024, False, type, &actual, &format, &n, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gd);
  // Xlib stores format 32 items as longs, 8 bytes each on 64-bit Linux, so n counts longs, not
  // bytes. A missing property has format 0 and gives an empty list.
  if (rc == Success && data && format == 32) {
    auto* v = reinterpret_cast<long*>(data);
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

Window root_window() {
  Display* dpy = xdisplay();
  return dpy ? DefaultRootWindow(dpy) : None;
}

long root_width() {
  Display* dpy = xdisplay();
  return dpy ? DisplayWidth(dpy, DefaultScreen(dpy)) : 0;
}

long root_height() {
  Display* dpy = xdisplay();
  return dpy ? DisplayHeight(dpy, DefaultScreen(dpy)) : 0;
}

Window xid_of(GtkShell& shell, std::string_view label) {
  GtkWidget* w = shell.native_window(label);
  if (!w) return None;
  GdkWindow* gw = gtk_widget_get_window(w);
  return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_window_get_xid(gw) : None;
}

bool request_frame_extents(Window w, int wait_ms) {
  Display* dpy = xdisplay();
  GdkScreen* screen = gdk_screen_get_default();
  if (!dpy || w == None || !screen) return false;
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return false;
  if (long_prop(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4) return true;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
  e.xclient.format = 32;
  XSendEvent(dpy, root_window(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(dpy);
  // The manager answers at once (a round trip or two); each look is one.
  gint64 deadline = g_get_monotonic_time() + gint64{wait_ms} * 1000;
  // The property is checked before the clock, so a wait_ms of 0 still gets one look. The sleep
  // blocks the calling thread, and no GTK events are handled meanwhile.
  for (;;) {
    if (long_prop(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4) return true;
    if (g_get_monotonic_time() >= deadline) return false;
    g_usleep(2000);
  }
}

}  // namespace tavix::platform::gtk
