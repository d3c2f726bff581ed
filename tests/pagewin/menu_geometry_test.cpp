/*
 * Pins the arithmetic that sizes a popup menu in logical pixels, scales it by the monitor's DPI
 * and places it beside the pointer without leaving that monitor.
 */
#include "pagewin/menu_geometry.h"

#include <limits>

#include <gtest/gtest.h>

namespace tavix::pagewin {
namespace {

TEST(MenuGeometry, HeightIsThirtyTwoPerRowPlusPadding) {
  // The fixed part is 12: one row gives 32 + 12 = 44 and six give 192 + 12 = 204.
  EXPECT_EQ(menu_logical_height(1, 3), 44);
  EXPECT_EQ(menu_logical_height(6, 1), 204);
  // The chooser: two rows per monitor, 下载, and the divider.
  EXPECT_EQ(menu_logical_height(0, 2), 181);
  // With no monitors 32 + 12 + 9 = 53 is left; two monitors add 4 * 32 = 128 and make 181.
  EXPECT_EQ(menu_logical_height(0, 0), 53);
}

struct BoxCase {
  const char* name;
  std::int32_t px, py;
  double logical_h;
  std::optional<Rect> monitor;
  std::uint32_t dpi;
  MenuBox want;
};

TEST(MenuGeometry, PlacesBesideThePointerInsideTheMonitor) {
  const Rect mon{0, 0, 1920, 1080};
  const Rect second{1920, 0, 3840, 1080};
  const Rect narrow{0, 0, 150, 1080};
  // Sizes scale with the DPI but the 8 and 6 pixel gaps do not: at 144 the height is 181 * 1.5 =
  // 271.5, rounded to 272. A menu flips left when 1910 + 8 + 200 passes 1920, giving 1910 - 8 -
  // 200 = 1702.
  const std::vector<BoxCase> cases = {
      {"right of and below the pointer", 500, 300, 204, mon, 96, {508, 306, 200, 204}},
      {"chooser on two monitors at 1.5", 500, 300, 181, mon, 144, {508, 306, 300, 272}},
      {"10 px from the right edge flips left", 1910, 300, 204, mon, 96, {1702, 306, 200, 204}},
      {"near the bottom: pushed up to the monitor's bottom", 500, 1000, 204, mon, 96, {508, 876, 200, 204}},
      {"second monitor's own edges", 3830, 1070, 44, second, 96, {3622, 1036, 200, 44}},
      {"narrower than the menu: on its left edge", 100, 10, 44, narrow, 96, {0, 16, 200, 44}},
      {"DPI 0 counts as 96", 10, 10, 44, mon, 0, {18, 16, 200, 44}},
      {"no monitor: pointer + (8, 6), unclamped", 5000, -40, 44, std::nullopt, 96, {5008, -34, 200, 44}},
  };
  for (const BoxCase& c : cases) EXPECT_EQ(menu_box(c.px, c.py, c.logical_h, c.monitor, c.dpi), c.want) << c.name;
}

TEST(MenuGeometry, CoordinatesSaturate) {
  EXPECT_EQ(saturate_coord(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_coord(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_coord(-1e12), std::numeric_limits<std::int32_t>::min());
  // The pointer's x plus 8 passes the int32 limit, so the sum has to saturate instead of wrapping
  // to a negative place.
  auto b = menu_box(std::numeric_limits<std::int32_t>::max(), 0, 44, std::nullopt, 96);
  EXPECT_EQ(b.x, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace tavix::pagewin
