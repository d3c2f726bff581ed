/*
 * Checks which index nearest_monitor picks for a point, with right and bottom edges exclusive: the
 * monitor containing it, else the nearest one, and nullopt for an empty list.
 */
#include "platform/monitors.h"

#include <gtest/gtest.h>

namespace tavix::platform {
namespace {

MonitorSnap at(tavix::Rect r) {
  MonitorSnap m;
  m.rect = r;
  m.work = r;
  return m;
}

TEST(NearestMonitor, InsideOrNearest) {
  // Left 1920 × 1080 at (0, 0); right 1280 × 1024 at (1920, 0), a strip of
  // nothing below it.
  const std::vector<MonitorSnap> mons = {at({0, 0, 1920, 1080}), at({1920, 0, 3200, 1024})};
  struct Row {
    const char* what;
    std::int32_t x, y;
    std::size_t index;
  };
  // The point (2500, 1060) is 37 pixels below the second monitor's last row, 1023, but 581 right
  // of the first one's last column, 1919, so index 1 wins.
  const Row rows[] = {
      {"inside the first", 100, 100, 0},
      {"inside the second", 2000, 10, 1},
      {"the first's right edge is the second's", 1920, 0, 1},
      {"below the second, nearer the first", 1900, 1050, 0},
      {"below the second", 2500, 1060, 1},
      {"left of everything", -500, 500, 0},
      {"far right", 9000, 0, 1},
      {"above, between both", 1920, -10, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(nearest_monitor(mons, r.x, r.y), r.index) << r.what;
  EXPECT_EQ(nearest_monitor({}, 0, 0), std::nullopt);
  // Equally near: the earlier one.
  EXPECT_EQ(nearest_monitor({at({0, 0, 101, 100}), at({200, 0, 300, 100})}, 150, 50), 0u);
}

}  // namespace
}  // namespace tavix::platform
