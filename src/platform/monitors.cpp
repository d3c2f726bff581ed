/*
 * Orders a monitor snapshot and finds the monitor nearest a point, using only the values passed
 * in.
 */
#include "platform/monitors.h"

#include <algorithm>

namespace tavix::platform {

std::vector<MonitorSnap> primary_first(std::vector<MonitorSnap> mons, std::size_t primary_index) {
  if (primary_index < mons.size()) {
    // Index 2 turns A, B, C into C, A, B. An index past the end keeps the order and leaves no
    // monitor primary.
    std::rotate(mons.begin(), mons.begin() + static_cast<std::ptrdiff_t>(primary_index),
                mons.begin() + static_cast<std::ptrdiff_t>(primary_index) + 1);
  }
  for (std::size_t i = 0; i < mons.size(); ++i) mons[i].primary = (i == 0 && primary_index < mons.size());
  return mons;
}

std::optional<std::size_t> nearest_monitor(const std::vector<MonitorSnap>& mons, std::int32_t x, std::int32_t y) {
  std::optional<std::size_t> best;
  std::int64_t best_d = 0;
  for (std::size_t i = 0; i < mons.size(); ++i) {
    const tavix::Rect& r = mons[i].rect;
    // Distance to the rectangle's pixels: 0 inside (right and bottom are exclusive).
    std::int64_t dx = x < r.left ? std::int64_t{r.left} - x : x >= r.right ? std::int64_t{x} - r.right + 1 : 0;
    // With bottom at 1080, y 1080 is 1 away and y 1079 is inside.
    std::int64_t dy = y < r.top ? std::int64_t{r.top} - y : y >= r.bottom ? std::int64_t{y} - r.bottom + 1 : 0;
    std::int64_t d = dx * dx + dy * dy;
    // Squared distances rank the same as real ones; the strict comparison keeps the earlier
    // monitor on a tie.
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

}  // namespace tavix::platform
