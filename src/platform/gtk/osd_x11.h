// The edge wheel's on-screen card on X11 (see platform/osd.h).
#pragma once

#include <string>

#include "platform/osd.h"

namespace tavix::platform::gtk {

// The desktop's interface font family (GTK's "gtk-font-name"), empty when
// it has none. Main thread only.
std::string desktop_font_family();

// Each display it makes opens its own X connection on the calling thread;
// text is set in `family`, or "Microsoft YaHei UI" when that is empty
// (fontconfig then picks an installed font that has the glyphs).
OsdFactory make_x11_osd_factory(std::string family);

}  // namespace tavix::platform::gtk
