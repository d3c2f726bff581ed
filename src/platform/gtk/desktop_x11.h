// The desktop ports on GTK/X11: the application bar as struts of a
// dock-type window, the monitors from GDK, the window looks, the stacking
// order from the window manager's root properties, the file chooser, and
// the root-window notifications published as desktop events.
//
// Threads: everything here runs on the main thread; the monitor list may be
// read from another thread (the last main-thread snapshot).
#pragma once

#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/gtk/gtk_shell.h"

namespace tavix::platform::gtk {

// Builds the ports on the shell. `watched_windows` names existing windows
// whose scale changes and destruction are published.
Desktop make_gtk_desktop(GtkShell& shell, const std::vector<std::string>& watched_windows);

}  // namespace tavix::platform::gtk
