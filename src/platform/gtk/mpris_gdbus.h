// The media players on the session bus (MPRIS) through GIO's GDBus; see
// platform/edge_ports.h.
#pragma once

#include <memory>

#include "platform/edge_ports.h"

namespace tavix::platform::gtk {
std::unique_ptr<MprisPort> make_gdbus_mpris();
}
