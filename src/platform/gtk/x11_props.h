// Small X11 helpers of the GTK layer: the display, atoms, 32-bit window
// properties, the root window and a program window's X id.
//
// Threads: main thread only (they use GDK's display connection).
#pragma once

#include <string_view>
#include <vector>

struct _XDisplay;

namespace tavix::platform::gtk {

class GtkShell;

// Xlib's types without Xlib's macros (its Status would shadow ours).
using XWindowId = unsigned long;
using XAtomId = unsigned long;

::_XDisplay* xdisplay();
XAtomId atom(const char* name);
// A window's 32-bit-format property as longs (X11 hands them as long).
std::vector<long> long_prop(XWindowId w, const char* name, XAtomId type);
XWindowId root_window();
long root_width();
long root_height();
// None when the label has no realised window.
XWindowId xid_of(GtkShell& shell, std::string_view label);
// Asks the window manager for the frame it will give a window that is not
// mapped yet (_NET_REQUEST_FRAME_EXTENTS) and waits, at most `wait_ms`, for
// its answer in the window's _NET_FRAME_EXTENTS. False when the manager
// does not offer the request or did not answer in time.
bool request_frame_extents(XWindowId w, int wait_ms);

}  // namespace tavix::platform::gtk
