// The select menu guide's probe on an Xlib connection of its own.
#pragma once

#include <memory>

#include "platform/select_guide.h"

namespace tavix::platform::gtk {

std::unique_ptr<GuideProbes> make_x11_guide_probes();

}  // namespace tavix::platform::gtk
