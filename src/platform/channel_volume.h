// The arithmetic of a sink's volume change: every channel scaled by one
// factor, so the balance between the speakers stays.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace tavix::platform {

// Scales the channel volumes so that their mean becomes target (in the same
// units). The mean is the integer mean the sound server reports as the level
// (its average rounds down), so the level read back is the one asked for. A
// silent device gets the target on every channel. Each value is rounded and
// kept within 0..max.
void scale_channels(std::span<std::uint32_t> channels, double target, std::uint32_t max);

}  // namespace tavix::platform
