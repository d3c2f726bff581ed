/*
 * Checks the edge card's placement, painting, masking and hit testing against hand-worked numbers.
 * Placement gives the card and its button strip as rectangles in monitor coordinates. Painting
 * fills a pixel buffer, and the masking step then cuts that buffer's alpha in place, so it has to
 * come after the painting. Hit testing uses no pixels and takes no scale.
 */
#include <gtest/gtest.h>

#include "edge/card.h"

namespace tavix::edge {
namespace {

Rect size_of(const Rect& r) { return {0, 0, r.right - r.left, r.bottom - r.top}; }

// The strip adds 48 to the height at scale 1.0 (74 to 122), and sizes grow with the scale: 264 x
// 122 becomes 396 x 183 at 1.5. The top does not: it stays at 72 on this monitor for both scales.
TEST(EdgeCard, SizesAndPlace) {
  const Rect mon{0, 0, 1920, 1080};
  struct Case {
    double s;
    bool strip;
    int w, h;
  } cases[] = {{1.0, true, 264, 122}, {1.0, false, 264, 74}, {1.5, true, 396, 183}, {1.5, false, 396, 111}};
  for (const auto& c : cases) {
    auto p = place_card(mon, 1500, c.s, c.strip);
    EXPECT_EQ(size_of(p.card), (Rect{0, 0, c.w, c.h}));
    EXPECT_EQ(p.card.top, 72);
    EXPECT_EQ(p.card.left, 1500 - c.w / 2);
  }
  auto strip = place_card(mon, 1500, 1.0, true).strip;
  // Centred in the card: (264 - 158) / 2 = 53. The width 158 is three buttons of 38 with two gaps
  // of 22.
  EXPECT_EQ(strip, (Rect{1368 + 53, 72 + 68, 1368 + 53 + 158, 72 + 68 + 38}));
  // Kept inside the monitor; the left edge wins on a narrow one.
  EXPECT_EQ(place_card({1920, 100, 3840, 1180}, 3835, 1.0, false).card, (Rect{3576, 172, 3840, 246}));
  // Centring would give 3 - 132 = -129, so the card is pushed back to the monitor's left edge.
  EXPECT_EQ(place_card(mon, 3, 1.0, false).card.left, 0);
  EXPECT_EQ(place_card({0, 0, 200, 100}, 150, 1.0, false).card.left, 0);
}

TEST(EdgeCard, BarFill) {
  EXPECT_EQ(bar_fill(224, 7, 0), 0);
  // 1 % of 224 is about 2, which is raised to the bar's height of 7; 0 % is exempt and stays
  // empty.
  EXPECT_EQ(bar_fill(224, 7, 1), 7);  // a square dot
  EXPECT_EQ(bar_fill(224, 7, 52), 116);
  EXPECT_EQ(bar_fill(224, 7, 100), 224);
  auto p = paint_card(264, 74, 1.0, false, 100);
  EXPECT_EQ(p.at(20, 54) & 0xFFFFFF, 0x4CC2FFu);
  // The full bar covers x 20 to 243 (20 + 224 is exclusive), and its 7 rows are 54 to 60.
  EXPECT_EQ(p.at(243, 60) & 0xFFFFFF, 0x4CC2FFu);
  EXPECT_EQ(p.at(244, 54) & 0xFFFFFF, 0x1E1E20u);
  auto zero = paint_card(264, 74, 1.0, false, 0);
  EXPECT_EQ(zero.at(20, 54) & 0xFFFFFF, 0x424244u);
}

TEST(EdgeCard, CornerAndCircleAlphas) {
  auto p = paint_card(264, 122, 1.0, true, 50);
  round_corners(p, 1.0);
  EXPECT_EQ(p.alpha(0, 0), 0);
  EXPECT_EQ(p.alpha(132, 60), 255);
  EXPECT_EQ(p.alpha(263, 121), 0);
  // (4, 4): centre 4.5 from a corner circle of radius 15 → distance 14.85.
  EXPECT_EQ(p.alpha(4, 4), 166);
  // Premultiplied: each channel scaled by alpha.
  EXPECT_EQ((p.at(4, 4) >> 16) & 0xFF, 30u * 166 / 255);
  // The background 0x1E1E20 has blue 32, and 32 * 166 / 255 truncates to 20.
  EXPECT_EQ(p.at(4, 4) & 0xFF, 32u * 166 / 255);

  Pixels b;
  b.width = 158;
  b.height = 38;
  // Starts fully opaque, so a zero alpha below can only come from the mask.
  b.argb.assign(158 * 38, 0xFFFFFFFFu);
  mask_button_circles(b, 1.0);
  EXPECT_EQ(b.alpha(19, 19), 255);
  EXPECT_EQ(b.alpha(48, 19), 0);  // between the circles
  EXPECT_EQ(b.alpha(0, 0), 0);
  // On the rim: centre (37.5, 18.5) lies 18.507 from (19, 19); 0.993 covered.
  EXPECT_EQ(b.alpha(37, 18), 253);
  // Just past it: (38.5, 19.5) lies 19.506 away; not covered.
  EXPECT_EQ(b.alpha(38, 19), 0);
}

// Buttons are hit as half-open squares, [0, 38), [60, 98) and [120, 158), not as circles: (0, 0)
// hits button 0 although the mask makes that pixel transparent.
TEST(EdgeCard, HitTestInDip) {
  struct Case {
    double x, y;
    std::optional<int> want;
  } cases[] = {{0, 0, 0}, {37.9, 37.9, 0}, {38, 10, std::nullopt}, {60, 10, 1}, {97.9, 0, 1},
               {120, 37, 2}, {157.9, 5, 2}, {158, 5, std::nullopt}, {10, 38, std::nullopt}, {10, -1, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(button_at(c.x, c.y, true), c.want) << c.x << "," << c.y;
  EXPECT_EQ(button_at(10, 10, false), std::nullopt);
}

}  // namespace
}  // namespace tavix::edge
