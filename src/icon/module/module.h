// The icon page commands: cached_icons, site_icon, refresh_icon,
// refresh_icons, phone_icons and icon_preview, answered by the program's
// IconService, and its exit step (running downloads end).
#pragma once

#include "kernel/wiring.h"

namespace tavix::icon {
class IconService;

void install(kernel::Wiring& w, IconService& icons);

}  // namespace tavix::icon
