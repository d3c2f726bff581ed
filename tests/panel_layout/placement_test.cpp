/*
 * Checks the table of panels and the arithmetic that turns a panel's layout and the dock's
 * geometry into a rectangle on the monitor. Preferences give a layout with a width mode and an
 * offset in logical pixels; the offset is then scaled, added to the default place and clamped.
 * Dragging runs the other way, from a physical position back to the logical offset that is stored.
 * The tests trace both directions, because a panel must reappear where it was left.
 */
#include "panel_layout/placement.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavix::panel_layout {
namespace {

TEST(PanelTable, OneTableInPanelOrder) {
  // The loop below indexes both tables with one counter, so their sizes must agree first.
  ASSERT_EQ(kPanels.size(), kPanelLabels.size());
  for (size_t i = 0; i < kPanels.size(); ++i) EXPECT_EQ(kPanels[i].label, kPanelLabels[i]);
  // Only the clipboard remembers a paste target and has its own tints; only
  // the media card stands beside the dock; only search follows searchWidth.
  for (const PanelSpec& s : kPanels) {
    EXPECT_EQ(s.on_show == OnShow::RememberPasteTarget, s.label == "clipboard") << s.label;
    EXPECT_EQ(s.beside_dock, s.label == "media") << s.label;
    EXPECT_EQ(s.width_mode == kWidthFromPrefs, s.label == "search") << s.label;
    EXPECT_EQ(s.light_tint, s.label == "clipboard" ? 0x80FFFFFFu : 0x73FFFFFFu) << s.label;
    EXPECT_EQ(s.dark_tint, s.label == "clipboard" ? 0x8C16181Bu : 0x8016181Bu) << s.label;
  }
  EXPECT_EQ(panel_spec_for("vault")->page, "vault.html");
  EXPECT_EQ(panel_spec_for("media")->title, "媒体");
  // Labels match exactly: a capital or a trailing space finds nothing, and the caller gets a null
  // pointer to check for.
  for (auto no : {"Search", "dockmenu", "", "search "}) EXPECT_EQ(panel_spec_for(no), nullptr) << no;
  EXPECT_EQ(other_panels("medialib"),
            (std::vector<std::string_view>{"search", "clipboard", "filesearch", "notebook", "vault", "media"}));
  EXPECT_EQ(other_panels("search").front(), "clipboard");
  // A label outside the table gives an empty list, not the whole table.
  EXPECT_TRUE(other_panels("dock").empty());
}

TEST(Nearest, HalvesAwayFromZeroSaturatedNanZero) {
  EXPECT_EQ(nearest(2.5), 3);
  EXPECT_EQ(nearest(-2.5), -3);
  EXPECT_EQ(nearest(-51.2), -51);
  // Converting a double outside the range of int32 is undefined in C++, so the value has to be
  // limited before the cast.
  EXPECT_EQ(nearest(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(nearest(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(nearest(std::nan("")), 0);
}

// The work area ends at 1844, where the strip begins. It also stops 40 short of the bottom, while
// the strip runs the full height.
DockGeometry right_dock() {
  DockGeometry g;
  g.monitor = Rect{0, 0, 1920, 1080};
  g.work = Rect{0, 0, 1844, 1040};
  g.strip = Rect{1844, 0, 1920, 1080};
  g.edge = DockEdge::Right;
  return g;
}

TEST(PanelLayout, WidthModeSizeAndOffsetFromPrefs) {
  AppPrefs p;
  p.searchWidth = "two-thirds";
  p.filePreview = false;
  p.notebookRail = true;
  p.panelPos = "vault:1,2;search:3,4";
  // The search entry is found although it stands second in panelPos, and its offset is taken as
  // logical pixels, not yet scaled.
  auto s = panel_layout(kSearchPanel, p);
  EXPECT_EQ(s.width_mode, SearchWidth::TwoThirds);
  EXPECT_EQ(s.dx, 3);
  EXPECT_EQ(s.dy, 4);
  for (auto bad : {"Half", "", " half"}) {
    p.searchWidth = bad;
    EXPECT_EQ(panel_layout(kSearchPanel, p).width_mode, SearchWidth::Full) << bad;
  }
  // These widths follow the preferences set above, filePreview off and notebookRail on. The search
  // width leaves the vault alone, and the clipboard has no entry in panelPos, so its offset is 0.
  EXPECT_EQ(panel_layout(*panel_spec_for("filesearch"), p).width, 720);
  EXPECT_EQ(panel_layout(*panel_spec_for("notebook"), p).width, 1000);
  EXPECT_EQ(panel_layout(*panel_spec_for("vault"), p).width_mode, SearchWidth::Panel);
  EXPECT_EQ(panel_layout(*panel_spec_for("clipboard"), p).dx, 0);
}

TEST(PanelRect, QuarterColumnOnEitherEdge) {
  PanelLayout l;
  l.width_mode = SearchWidth::Quarter;
  auto right = panel_rect_on_monitor(right_dock(), l, 1.0);
  ASSERT_TRUE(right);
  // A quarter is taken of the monitor, not of the work area: 1920 / 4 = 480, and 1844 - 480 =
  // 1364. On the left edge the column starts at 76 and ends at 556.
  EXPECT_EQ(right->rect, (Rect{1364, 0, 1844, 1040}));
  DockGeometry left = right_dock();
  left.edge = DockEdge::Left;
  left.work = Rect{76, 0, 1920, 1040};
  left.strip = Rect{0, 0, 76, 1080};
  EXPECT_EQ(panel_rect_on_monitor(left, l, 1.0)->rect, (Rect{76, 0, 556, 1040}));
  l.width_mode = SearchWidth::Full;
  // Full spans the whole monitor, under the strip as well, but keeps the work area's height.
  EXPECT_EQ(panel_rect_on_monitor(right_dock(), l, 1.0)->rect, (Rect{0, 0, 1920, 1040}));
  // An empty geometry gives no rectangle, so callers must test the result before using it.
  EXPECT_FALSE(panel_rect_on_monitor(DockGeometry{}, l, 1.0));
}

TEST(PanelRect, ClipboardCardAtScaleOneAndAHalf) {
  DockGeometry g;
  g.monitor = Rect{0, 0, 2560, 1440};
  g.work = Rect{0, 0, 2446, 1392};
  PanelLayout l = panel_layout(kClipPanel, AppPrefs{});
  auto r = panel_rect_on_monitor(g, l, 1.5);
  ASSERT_TRUE(r);
  // The 560 x 620 card becomes 840 x 930 at 1.5. It is centred across the monitor, (2560 - 840) /
  // 2 = 860, but down the work area, (1392 - 930) / 2 = 231.
  EXPECT_EQ(r->rect, (Rect{860, 231, 860 + 840, 231 + 930}));
}

TEST(AdjacentDock, MediaCardAtTheClickAndClamped) {
  AdjacentRequest q;
  q.width = 320;
  q.height = 240;
  q.anchor = 500;
  q.dock_top = 0;
  auto r = adjacent_dock_rect(right_dock(), q);
  ASSERT_TRUE(r.placed);
  // The card stops 4 pixels short of the strip: 1844 - 4 - 320 = 1520. Its middle is at the
  // anchor, so the top is 500 - 120 = 380.
  EXPECT_EQ(r.placed->rect.left, 1520);
  EXPECT_EQ(r.placed->rect.top, 380);
  q.anchor = 5;
  // 5 - 120 would be above the monitor, so the top stops at 0.
  EXPECT_EQ(adjacent_dock_rect(right_dock(), q).placed->rect.top, 0);
  q.anchor = 300;
  q.dpr = 1.5;  // centre 450 below the dock's top
  EXPECT_EQ(adjacent_dock_rect(right_dock(), q).placed->rect.top, 450 - 120);
  q.anchor.reset();
  // Without an anchor the card is centred in the height of the work area.
  EXPECT_EQ(adjacent_dock_rect(right_dock(), q).placed->rect.top, (1040 - 240) / 2);
  DockGeometry no_strip = right_dock();
  no_strip.strip.reset();
  EXPECT_FALSE(adjacent_dock_rect(no_strip, q).placed);
  // The strip and work area known but not the monitor: the offset cannot be applied.
  DockGeometry no_monitor = right_dock();
  no_monitor.monitor.reset();
  q.dx = 10;
  EXPECT_EQ(adjacent_dock_rect(no_monitor, q).error, "no monitor snapshot");
}

TEST(DragOffset, RememberedAndAppliedBack) {
  // Placed at (1364, 0), dragged to (1300, 50) at scale 1.25.
  auto [dx, dy] = dragged_offset({1364, 0}, {0, 0}, {1300, 50}, 1.25);
  // -64 / 1.25 = -51.2 is stored as -51, and 50 / 1.25 = 40. Storing logical pixels keeps the
  // offset meaningful when the scale changes.
  EXPECT_EQ(dx, -51);
  EXPECT_EQ(dy, 40);
  // The new entry is put in panel order, ahead of the vault's, whose own offset is untouched.
  std::string pos = panel_pos_with("vault:1,2", "search", dx, dy);
  EXPECT_EQ(pos, "search:-51,40;vault:1,2");
  // Shown again: the default rectangle shifted by (-64, 50) physical and
  // clamped (a full-height column cannot move down).
  PanelLayout l = panel_layout(kSearchPanel, [&] {
    AppPrefs p;
    p.searchWidth = "quarter";
    p.panelPos = pos;
    return p;
  }());
  auto r = panel_rect_on_monitor(right_dock(), l, 1.25);
  ASSERT_TRUE(r);
  // -51 * 1.25 = -63.75 rounds back to the -64 that was dragged. The second value is 0 because
  // applied holds the shift after clamping, not the one asked for.
  EXPECT_EQ(r->applied, (Offset{-64, 0}));
  EXPECT_EQ(r->rect.left, 1364 - 64);
  // Dragged back onto the default place: the entry goes.
  auto [bx, by] = dragged_offset({1300, 0}, {-64, 0}, {1364, 0}, 1.25);
  // The drag of +64 is added to the -64 already applied and makes 0, and a zero offset is not
  // stored. Leaving out the applied part would store a shift for a panel at its default place.
  EXPECT_EQ(panel_pos_with(pos, "search", bx, by), "vault:1,2");
}

TEST(DragOffset, ClampsAtTheMonitorButKeepsTheStoredValue) {
  PanelLayout l;
  l.width_mode = SearchWidth::Quarter;
  l.dx = -5000;
  auto r = panel_rect_on_monitor(right_dock(), l, 1.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rect.left, 0);  // the quarter column clamps to the work area's left
  // The default left is 1364, so no more than -1364 of the -5000 can be used. Only the applied
  // offset shows the clamp; the string below still holds -5000.
  EXPECT_EQ(r->applied.dx, -1364);
  EXPECT_EQ(panel_pos_with("", "search", -5000, 0), "search:-5000,0");
  // Stored offsets have a limit of their own, 16384 either way, whatever the monitor's size.
  EXPECT_EQ(panel_pos_with("", "vault", 20000, -20000), "vault:16384,-16384");
}

TEST(FrameSize, CappedAndNeverNegative) {
  // The frame is outer size less inner size: 130 - 100 = 30, while 200 - 100 = 100 is cut to 64.
  // An outer size below the inner one counts as no frame.
  EXPECT_EQ(frame_excess(130, 200, 100, 100), (std::pair<int32_t, int32_t>{30, 64}));
  EXPECT_EQ(frame_excess(100, 100, 100, 100), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(frame_excess(90, 100, 100, 120), (std::pair<int32_t, int32_t>{0, 0}));
}

}  // namespace
}  // namespace tavix::panel_layout
