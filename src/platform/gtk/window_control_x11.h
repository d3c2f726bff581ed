// The WindowControl port on GTK/X11 (main thread only).
#pragma once

#include <memory>

#include "platform/gtk/gtk_shell.h"
#include "platform/window_control.h"

namespace tavix::platform::gtk {

std::unique_ptr<WindowControl> make_x11_window_control(GtkShell& shell);

}  // namespace tavix::platform::gtk
