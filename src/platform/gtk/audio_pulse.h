// The sound server's default sink through libpulse (PulseAudio, or
// PipeWire's pulse server); see platform/edge_ports.h.
#pragma once

#include <memory>

#include "platform/edge_ports.h"

namespace tavix::platform::gtk {
std::unique_ptr<AudioPort> make_pulse_audio();
}
