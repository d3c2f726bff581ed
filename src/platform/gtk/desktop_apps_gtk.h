// The desktop's applications and pictures through GIO (desktop entries,
// launching, content types), GTK's icon theme and GdkPixbuf.
//
// Threads: as platform/desktop_apps.h says: the icon theme and launching on
// the main thread only.
#pragma once

#include <memory>

#include "platform/desktop_apps.h"

namespace tavix::platform::gtk {

std::unique_ptr<DesktopApps> make_gtk_desktop_apps();

}  // namespace tavix::platform::gtk
