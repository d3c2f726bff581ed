// The trash through GIO's g_file_trash; see platform/trash.h.
#pragma once

#include <memory>

#include "platform/trash.h"

namespace tavix::platform::gtk {
std::unique_ptr<Trash> make_gio_trash();
}
