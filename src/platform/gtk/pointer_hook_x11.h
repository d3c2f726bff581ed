// The X11 pointer hook (see platform/pointer_hook.h).
#pragma once

#include <memory>

#include "platform/pointer_hook.h"

namespace tavix::platform::gtk {
std::unique_ptr<PointerHook> make_x11_pointer_hook();
}
