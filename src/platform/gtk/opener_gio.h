// Opening through GIO (the freedesktop MIME associations) and revealing
// through the file manager's D-Bus interface; see platform/opener.h.
#pragma once

#include <memory>

#include "platform/opener.h"

namespace tavix::platform::gtk {
std::unique_ptr<Opener> make_gio_opener();
}
