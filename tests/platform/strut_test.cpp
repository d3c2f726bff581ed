#include "platform/strut.h"

#include <gtest/gtest.h>

namespace tavix::appbar {
namespace {

TEST(Strut, ReservesFromTheRootEdges) {
  // Right edge of a 1920 × 1080 root: 76 px, rows 0..1079.
  EXPECT_EQ(strut_for_band(BarEdge::Right, Rect{1844, 0, 1920, 1080}, 1920),
            (StrutPartial{0, 76, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}));
  EXPECT_EQ(strut_for_band(BarEdge::Left, Rect{0, 0, 76, 1080}, 1920),
            (StrutPartial{76, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}));
  // The left monitor of two side by side (root 3840 wide): its right band
  // is counted from the root's right edge, across the other monitor.
  EXPECT_EQ(strut_for_band(BarEdge::Right, Rect{1844, 0, 1920, 1080}, 3840)[1], 1996);
  // Scale 2: device pixels, as they come.
  EXPECT_EQ(strut_for_band(BarEdge::Right, Rect{3688, 0, 3840, 2160}, 3840)[1], 152);
}

TEST(Strut, FreeRectAvoidsOtherBars) {
  Rect mon{0, 0, 1920, 1080};
  StrutPartial other_right{0, 50, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0};
  StrutPartial other_left{40, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0};
  StrutPartial elsewhere{0, 50, 0, 0, 0, 0, 2000, 3000, 0, 0, 0, 0};  // rows below this monitor
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {other_right, other_left}, 1920), (Rect{0, 0, 1870, 1080}));
  EXPECT_EQ(free_rect(BarEdge::Left, mon, {other_right, other_left}, 1920), (Rect{40, 0, 1920, 1080}));
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {elsewhere}, 1920), mon);
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {}, 1920), mon);
}

}  // namespace
}  // namespace tavix::appbar
