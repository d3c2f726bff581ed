/*
 * Checks the conversions between a bar's pixel rectangle and the strip it reserves at the screen
 * edge. strut_for_band turns a band into a strut, or into nullopt at an edge with another monitor
 * beyond it; top_bottom_bars turns struts back into rectangles; free_rect cuts from a monitor what
 * other struts take at one edge.
 */
#include "platform/strut.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavix::appbar {
namespace {

TEST(Strut, ReservesOuterEdgesOnly) {
  const Rect left_mon{0, 0, 1920, 1080}, right_mon{1920, 0, 3840, 1080};
  const Rect upper{0, 0, 2560, 1440}, lower{0, 1440, 1920, 2520};
  struct Row {
    const char* what;
    BarEdge edge;
    Rect band;
    long root_width;
    std::vector<Rect> monitors;
    std::optional<StrutPartial> strut;
  };
  // A strut's first four numbers are depths at the root's left, right, top and bottom; start and
  // end pairs follow in that order, the end inclusive, so a band ending at 1080 gives 1079. Depth
  // counts from the root's edge, not the monitor's: in "monitor above" the 76 pixel bar starting
  // at 1844 needs 2560 - 1844 = 716.
  const Row rows[] = {
      {"right edge, one monitor", BarEdge::Right, {1844, 0, 1920, 1080}, 1920, {left_mon},
       StrutPartial{0, 76, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}},
      {"left edge, one monitor", BarEdge::Left, {0, 0, 76, 1080}, 1920, {left_mon},
       StrutPartial{76, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}},
      {"outer right edge of two", BarEdge::Right, {3764, 0, 3840, 1080}, 3840, {left_mon, right_mon},
       StrutPartial{0, 76, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}},
      {"outer left edge of two", BarEdge::Left, {0, 0, 76, 1080}, 3840, {left_mon, right_mon},
       StrutPartial{76, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}},
      // Counted from the root's edge these would reserve the whole other monitor.
      {"inner right edge, a monitor beyond", BarEdge::Right, {1844, 0, 1920, 1080}, 3840, {left_mon, right_mon},
       std::nullopt},
      {"inner left edge, a monitor beyond", BarEdge::Left, {1920, 0, 1996, 1080}, 3840, {left_mon, right_mon},
       std::nullopt},
      // A wider monitor above: its rows do not meet the band's, and the root
      // beyond the lower monitor is empty there.
      {"monitor above", BarEdge::Right, {1844, 1440, 1920, 2520}, 2560, {upper, lower},
       StrutPartial{0, 716, 0, 0, 0, 0, 1440, 2519, 0, 0, 0, 0}},
      {"monitor below", BarEdge::Right, {2484, 0, 2560, 1440}, 2560, {upper, lower},
       StrutPartial{0, 76, 0, 0, 0, 0, 0, 1439, 0, 0, 0, 0}},
      // Scale 2: device pixels, as they come.
      {"scale 2", BarEdge::Right, {3688, 0, 3840, 2160}, 3840, {{0, 0, 3840, 2160}},
       StrutPartial{0, 152, 0, 0, 0, 0, 0, 2159, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) EXPECT_EQ(strut_for_band(r.edge, r.band, r.root_width, r.monitors), r.strut) << r.what;
}

TEST(Strut, TopAndBottomBarsOfOtherStruts) {
  StrutPartial top_panel{0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
  StrutPartial bottom_half{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 960, 1919};
  StrutPartial old_form{0, 0, 24, 0};  // _NET_WM_STRUT: no span, the root's width
  StrutPartial side{0, 50, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0};
  // bottom_half starts at 1080 - 40 = 1040, and its inclusive end 1919 becomes the exclusive 1920.
  // side has no top or bottom depth and yields nothing; the results keep the order of the input.
  EXPECT_EQ(top_bottom_bars({top_panel, bottom_half, old_form, side}, 1920, 1080),
            (std::vector<BarPos>{{BarEdge::Top, Rect{0, 0, 1920, 30}},
                                 {BarEdge::Bottom, Rect{960, 1040, 1920, 1080}},
                                 {BarEdge::Top, Rect{0, 0, 1920, 24}}}));
  EXPECT_TRUE(top_bottom_bars({}, 1920, 1080).empty());
}

TEST(Strut, FreeRectAvoidsOtherBars) {
  Rect mon{0, 0, 1920, 1080};
  StrutPartial other_right{0, 50, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0};
  StrutPartial other_left{40, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0};
  StrutPartial elsewhere{0, 50, 0, 0, 0, 0, 2000, 3000, 0, 0, 0, 0};  // rows below this monitor
  // Only struts at the asked edge count: Right gives 1920 - 50 = 1870 and ignores the 40 taken at
  // the left.
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {other_right, other_left}, 1920), (Rect{0, 0, 1870, 1080}));
  EXPECT_EQ(free_rect(BarEdge::Left, mon, {other_right, other_left}, 1920), (Rect{40, 0, 1920, 1080}));
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {elsewhere}, 1920), mon);
  EXPECT_EQ(free_rect(BarEdge::Right, mon, {}, 1920), mon);
}

}  // namespace
}  // namespace tavix::appbar
