/*
 * Rescales channel volumes in place towards a target mean.
 */
#include "platform/channel_volume.h"

#include <algorithm>
#include <cmath>

namespace tavix::platform {

void scale_channels(std::span<std::uint32_t> channels, double target, std::uint32_t max) {
  if (channels.empty()) return;
  std::uint64_t sum = 0;
  for (std::uint32_t c : channels) sum += c;
  // Integer division drops the fraction: channels 10 and 21 have mean 15, so target 30 gives 20
  // and 42.
  double mean = static_cast<double>(sum / channels.size());
  for (std::uint32_t& c : channels) {
    double x = mean > 0 ? c * (target / mean) : target;
    c = static_cast<std::uint32_t>(std::clamp(std::llround(x), 0LL, static_cast<long long>(max)));
  }
}

}  // namespace tavix::platform
