#include "dock/geometry.h"

#include <gtest/gtest.h>

#include "dock/fakes.h"

namespace tavix::dock {
namespace {

using testing::mon;

TEST(DockGeometry, BandMarginAndWindowWidthPerDpi) {
  struct Row {
    std::uint32_t dpi;
    std::int32_t band, margin, card_width;
  };
  // 72 DPI and "no DPI" are read as 96.
  const Row rows[] = {{96, 76, 8, 60}, {120, 95, 10, 75}, {144, 114, 12, 90}, {192, 152, 16, 120},
                      {72, 76, 8, 60}, {0, 76, 8, 60},    {97, 77, 8, 61}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dpi);
    EXPECT_EQ(band_width(r.dpi), r.band);
    EXPECT_EQ(dock_margin(r.dpi, DockStyle::Card), r.margin);
    EXPECT_EQ(dock_margin(r.dpi, DockStyle::Center), r.margin);
    EXPECT_EQ(dock_margin(r.dpi, DockStyle::Flush), 0);
    Rect band{1920 - r.band, 0, 1920, 1080};
    WindowBox b = dock_window_box(band, DockEdge::Right, DockStyle::Card, r.dpi, std::nullopt);
    EXPECT_EQ(b.width, r.card_width);
    EXPECT_EQ(b.x, band.left + r.margin);
    EXPECT_EQ(b.y, r.margin);
    EXPECT_EQ(b.height, 1080 - 2 * r.margin);
  }
}

TEST(DockGeometry, WantedHeightScalesAndIgnoresNoReport) {
  EXPECT_EQ(wanted_height(500, 96), 500);
  EXPECT_EQ(wanted_height(500, 120), 625);
  EXPECT_EQ(wanted_height(500, 144), 750);
  EXPECT_EQ(wanted_height(500, 192), 1000);
  EXPECT_EQ(wanted_height(0, 144), std::nullopt);
  EXPECT_EQ(wanted_height(-5, 144), std::nullopt);
}

TEST(DockGeometry, FlushFillsTheBandOnTheLeftEdge) {
  Rect band{-2560, 0, -2560 + 76, 1440};
  WindowBox b = dock_window_box(band, DockEdge::Left, DockStyle::Flush, 96, std::nullopt);
  EXPECT_EQ(b, (WindowBox{-2560, 0, 76, 1440}));
}

TEST(DockGeometry, CenterStyle) {
  Rect band{1000, 0, 1114, 1000};  // 144 DPI band, 1000 px tall
  // A 500 DIP report at 144 DPI: 750 px, centred in the whole band height.
  EXPECT_EQ(dock_window_box(band, DockEdge::Right, DockStyle::Center, 144, wanted_height(500, 144)),
            (WindowBox{1012, 125, 90, 750}));
  // Taller than the band: the band less its two margins, at top + m.
  EXPECT_EQ(dock_window_box(band, DockEdge::Right, DockStyle::Center, 144, 5000), (WindowBox{1012, 12, 90, 976}));
  // No report yet: the card rectangle.
  EXPECT_EQ(dock_window_box(band, DockEdge::Right, DockStyle::Center, 144, std::nullopt),
            dock_window_box(band, DockEdge::Right, DockStyle::Card, 144, std::nullopt));
}

TEST(DockGeometry, DegenerateBandsKeepOnePixel) {
  WindowBox b = dock_window_box(Rect{0, 0, 76, 10}, DockEdge::Left, DockStyle::Card, 96, std::nullopt);
  EXPECT_EQ(b.height, 1);
  EXPECT_EQ(b.width, 60);
  // Extreme coordinates saturate instead of wrapping.
  WindowBox far = dock_window_box(Rect{INT32_MAX - 4, INT32_MIN, INT32_MAX, INT32_MAX}, DockEdge::Left,
                                  DockStyle::Card, 96, std::nullopt);
  EXPECT_EQ(far.x, INT32_MAX);
  EXPECT_EQ(far.height, INT32_MAX);
}

TEST(DockGeometry, TaskbarTrim) {
  Rect band{1844, 0, 1920, 1080};
  // Bottom task bar on the same monitor reaching into the band.
  Trim t = trim_for_taskbar(band, 3, Rect{0, 1040, 1920, 1080});
  EXPECT_TRUE(t.changed);
  EXPECT_EQ(t.band, (Rect{1844, 0, 1920, 1040}));
  // Top task bar.
  t = trim_for_taskbar(band, 1, Rect{0, 0, 1920, 30});
  EXPECT_TRUE(t.changed);
  EXPECT_EQ(t.band.top, 30);
  // On another monitor: no horizontal overlap.
  EXPECT_FALSE(trim_for_taskbar(band, 3, Rect{1920, 1040, 3840, 1080}).changed);
  // Its edge lies on the band's edge, not strictly inside.
  EXPECT_FALSE(trim_for_taskbar(band, 3, Rect{0, 1080, 1920, 1120}).changed);
  // Side task bars change nothing.
  EXPECT_FALSE(trim_for_taskbar(band, 2, Rect{1880, 0, 1920, 1080}).changed);
}

TEST(DockGeometry, StripRect) {
  auto m = mon({0, 0, 2880, 1620}, 144);
  EXPECT_EQ(strip_rect(m, DockEdge::Right), (Rect{2880 - 114, 0, 2880, 1620}));
  EXPECT_EQ(strip_rect(m, DockEdge::Left), (Rect{0, 0, 114, 1620}));
}

TEST(DockGeometry, PrimaryFirstKeepsTheOthersInOrder) {
  std::vector<MonitorSnap> v = {mon({-2560, 0, 0, 1440}), mon({1920, 0, 3840, 1080}), mon({0, 0, 1920, 1080})};
  auto s = primary_first(v, 2);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].rect.left, 0);
  EXPECT_TRUE(s[0].primary);
  EXPECT_EQ(s[1].rect.left, -2560);
  EXPECT_FALSE(s[1].primary);
  EXPECT_EQ(s[2].rect.left, 1920);
}

TEST(DockGeometry, PickMonitorFallsBackToTheFirst) {
  std::vector<MonitorSnap> v = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  EXPECT_EQ(pick_monitor(v, 1)->rect.left, 1920);
  EXPECT_EQ(pick_monitor(v, 3)->rect.left, 0);
  EXPECT_FALSE(pick_monitor({}, 0));
}

TEST(DockGeometry, MonitorForRect) {
  std::vector<MonitorSnap> one = {mon({0, 0, 1920, 1080}, 96, {0, 0, 1920, 1040})};
  // Visible part below 80 × 24: none (the minimum sizes are not applied first).
  EXPECT_FALSE(monitor_for_rect(one, 100, 100, 50, 10));
  EXPECT_EQ(monitor_for_rect(one, 100, 100, 400, 300), (XYWH{100, 100, 400, 300}));
  // Too wide for the work area: the width shrinks and x moves to the left.
  EXPECT_EQ(monitor_for_rect(one, 200, 100, 3000, 300), (XYWH{0, 100, 1920, 300}));
  // Partly below the work area: pulled inside it.
  EXPECT_EQ(monitor_for_rect(one, 1800, 1030, 100, 30), (XYWH{1800, 1010, 100, 30}));
  // Only 20 px of it on the monitor: not on screen.
  EXPECT_FALSE(monitor_for_rect(one, 1900, 1030, 100, 30));
  EXPECT_FALSE(monitor_for_rect({}, 0, 0, 400, 300));
  // Equal overlap with two monitors: the earlier one wins.
  std::vector<MonitorSnap> two = {mon({0, 0, 1920, 1080}), mon({1920, 0, 3840, 1080})};
  auto r = monitor_for_rect(two, 1720, 100, 400, 300);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 1520);
}

TEST(DockGeometry, ResolveDockMonitor) {
  std::vector<MonitorSnap> two = {mon({0, 0, 1920, 1080}), mon({-2560, 0, 0, 1440})};
  // Stored bounds of what is now index 1 beat the stored index 0.
  DockSettings s{DockEdge::Left, 0, std::array<std::int32_t, 4>{-2560, 0, 0, 1440}};
  EXPECT_EQ(resolve_dock_monitor(two, s), (DockSettings{DockEdge::Left, 1, s.monitor_bounds}));
  // Bounds that match nothing: the first monitor at the right edge.
  s.monitor_bounds = std::array<std::int32_t, 4>{5, 5, 6, 6};
  EXPECT_EQ(resolve_dock_monitor(two, s), (DockSettings{DockEdge::Right, 0, bounds_of(two[0].rect)}));
  // No bounds, index present: kept, with its bounds filled in.
  EXPECT_EQ(resolve_dock_monitor(two, DockSettings{DockEdge::Left, 1, std::nullopt}),
            (DockSettings{DockEdge::Left, 1, bounds_of(two[1].rect)}));
  // Index 2 of one monitor: monitor 0 at the right edge, whatever edge was stored.
  EXPECT_EQ(resolve_dock_monitor({two[0]}, DockSettings{DockEdge::Left, 2, std::nullopt}),
            (DockSettings{DockEdge::Right, 0, bounds_of(two[0].rect)}));
  // No monitors at all.
  EXPECT_EQ(resolve_dock_monitor({}, DockSettings{DockEdge::Left, 1, std::nullopt}), DockSettings{});
}

}  // namespace
}  // namespace tavix::dock
