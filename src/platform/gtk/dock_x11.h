// The dock bar's desktop parts on GTK/X11: the application bar as struts of
// the dock-type window, the monitors from GDK, the window looks, the
// full-screen watch's view of the stacking order, and the root-window
// notifications turned into dock events.
//
// Threads: everything here runs on the main thread, except the full-screen
// scene function, which hands its work to the main thread and waits for it.
#pragma once

#include "dock/program.h"
#include "platform/gtk/gtk_shell.h"

namespace tavix::platform::gtk {

dock::DockPlatform make_dock_platform(GtkShell& shell);

}  // namespace tavix::platform::gtk
