#include "platform/monitors.h"

#include <algorithm>

namespace tavix::platform {

std::vector<MonitorSnap> primary_first(std::vector<MonitorSnap> mons, std::size_t primary_index) {
  if (primary_index < mons.size()) {
    std::rotate(mons.begin(), mons.begin() + static_cast<std::ptrdiff_t>(primary_index),
                mons.begin() + static_cast<std::ptrdiff_t>(primary_index) + 1);
  }
  for (std::size_t i = 0; i < mons.size(); ++i) mons[i].primary = (i == 0 && primary_index < mons.size());
  return mons;
}

}  // namespace tavix::platform
