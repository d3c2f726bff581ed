/*
 * Turns monitor snapshots and DIP sizes into pixel rectangles for the band and the dock window.
 * strip_rect cuts a whole-height band from a monitor, trim_for_taskbar can shorten it, and
 * dock_window_box insets the window in a band. The first and last both take their width from
 * band_width, so they need the same DPI or the window will not fit its band. Edges are widened to
 * 64 bits before sums and differences and brought back through sat.
 */
#include "dock/geometry.h"

#include <algorithm>
#include <limits>

namespace tavix::dock {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

// The limits are 64-bit so that std::clamp sees one type; clamping before the cast makes an
// overflowing value stick at the limit instead of wrapping.
std::int32_t sat(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kMin, kMax)); }

}  // namespace

DockStyle style_from_pref(std::string_view word) {
  if (word == "flush") return DockStyle::Flush;
  if (word == "center") return DockStyle::Center;
  return DockStyle::Card;
}

std::uint32_t effective_dpi(std::uint32_t dpi) { return dpi < 97 ? 96 : dpi; }

// Adding 48, half the divisor, does the rounding: 101 DIP at 144 DPI gives (14544 + 48) / 96 =
// 152, where plain division would give 151.
std::int32_t dip_to_px(std::int64_t dip, std::uint32_t dpi) {
  // 64-bit intermediate: a 32-bit DPI times a 32-bit size cannot overflow it.
  return sat((static_cast<std::int64_t>(dpi) * dip + 48) / 96);
}

std::int32_t band_width(std::uint32_t dpi) { return dip_to_px(kBandWidthDip, effective_dpi(dpi)); }

std::int32_t dock_margin(std::uint32_t dpi, DockStyle style) {
  if (style == DockStyle::Flush) return 0;
  return dip_to_px(kDockMarginDip, effective_dpi(dpi));
}

std::optional<std::int32_t> wanted_height(std::int32_t content_dip, std::uint32_t dpi) {
  if (content_dip <= 0) return std::nullopt;
  return dip_to_px(content_dip, effective_dpi(dpi));
}

Rect strip_rect(const MonitorSnap& mon, DockEdge edge) {
  std::int32_t w = band_width(mon.dpi);
  const Rect& r = mon.rect;
  // The outer edge stays exact and the width is measured inwards: at 96 DPI a monitor ending at x
  // 1920 gives a right-hand band from 1844 to 1920.
  if (edge == DockEdge::Left) return Rect{r.left, r.top, sat(std::int64_t{r.left} + w), r.bottom};
  return Rect{sat(std::int64_t{r.right} - w), r.top, r.right, r.bottom};
}

Trim trim_for_taskbar(const Rect& band, std::uint32_t taskbar_edge, const Rect& tb) {
  Trim t{band, false};
  bool overlaps = tb.left < band.right && band.left < tb.right;
  if (!overlaps) return t;
  // The strict comparisons on both ends keep the trimmed band from becoming empty: a bar that
  // covers the whole band, or merely touches it, changes nothing. A band from 0 to 1080 with a
  // bottom bar starting at 1040 ends at 1040.
  if (taskbar_edge == 1 && tb.bottom > band.top && tb.bottom < band.bottom) {
    t.band.top = tb.bottom;
    t.changed = true;
  } else if (taskbar_edge == 3 && tb.top > band.top && tb.top < band.bottom) {
    t.band.bottom = tb.top;
    t.changed = true;
  }
  return t;
}

WindowBox dock_window_box(const Rect& band, DockEdge edge, DockStyle style, std::uint32_t dpi,
                          std::optional<std::int32_t> wanted) {
  std::int32_t w = band_width(dpi);
  std::int32_t m = dock_margin(dpi, style);
  WindowBox b;
  // The window hangs from the band's outer edge and takes its width from the DPI, not from the
  // band. At 96 DPI a card in a band ending at 1920 gets x = 1844 + 8 = 1852 and width 76 - 16 =
  // 60.
  std::int64_t x0 = edge == DockEdge::Left ? std::int64_t{band.left} : std::int64_t{band.right} - w;
  b.x = sat(x0 + m);
  b.width = std::max(sat(std::int64_t{w} - 2 * std::int64_t{m}), 1);
  std::int64_t avail64 = std::int64_t{band.bottom} - band.top;
  if (style == DockStyle::Center) {
    std::int32_t avail = std::max(sat(avail64), 1);
    std::int32_t inner = std::max(sat(std::int64_t{avail} - 2 * std::int64_t{m}), 1);
    if (wanted) {
      b.height = std::min(*wanted, inner);
      // Centred over the full band height, not the inset one. With a band from 0 to 1040 and
      // margin 8, a wanted height of 600 gives y = 220; one of 2000 is cut to 1024 and y = 8, so
      // the margin survives.
      b.y = sat(std::int64_t{band.top} + std::max(avail - b.height, 0) / 2);
    } else {
      b.height = inner;
      b.y = sat(std::int64_t{band.top} + m);
    }
  } else {
    b.y = sat(std::int64_t{band.top} + m);
    b.height = std::max(sat(avail64 - 2 * std::int64_t{m}), 1);
  }
  return b;
}

std::optional<MonitorSnap> pick_monitor(const std::vector<MonitorSnap>& snap, std::uint64_t index) {
  if (snap.empty()) return std::nullopt;
  return index < snap.size() ? snap[index] : snap.front();
}

std::optional<XYWH> monitor_for_rect(const std::vector<MonitorSnap>& snap, std::int32_t x, std::int32_t y,
                                     std::int32_t width, std::int32_t height) {
  if (snap.empty()) return std::nullopt;
  std::int64_t w = std::max(width, 0), h = std::max(height, 0);
  std::int64_t r = std::int64_t{x} + w, b = std::int64_t{y} + h;
  auto overlap = [&](const Rect& m) {
    std::int64_t ow = std::max<std::int64_t>(std::min<std::int64_t>(m.right, r) - std::max<std::int64_t>(m.left, x), 0);
    std::int64_t oh = std::max<std::int64_t>(std::min<std::int64_t>(m.bottom, b) - std::max<std::int64_t>(m.top, y), 0);
    return ow * oh;
  };
  std::size_t best = 0;
  std::int64_t best_area = overlap(snap[0].rect);
  for (std::size_t i = 1; i < snap.size(); ++i) {
    std::int64_t a = overlap(snap[i].rect);
    // Strictly greater, so on a tie the earlier monitor of the snapshot wins.
    if (a > best_area) {
      best = i;
      best_area = a;
    }
  }
  const Rect& mr = snap[best].rect;
  std::int64_t vis_w = std::min<std::int64_t>(mr.right, r) - std::max<std::int64_t>(mr.left, x);
  std::int64_t vis_h = std::min<std::int64_t>(mr.bottom, b) - std::max<std::int64_t>(mr.top, y);
  // Without overlap these differences are zero or negative, so a rectangle lying off all monitors
  // is dropped here too. Visibility is measured on the whole monitor, while the fitting below uses
  // its work area.
  if (vis_w < 80 || vis_h < 24) return std::nullopt;

  const Rect& wa = snap[best].work;
  std::int64_t max_w = std::max<std::int64_t>(std::int64_t{wa.right} - wa.left, 80);
  std::int64_t max_h = std::max<std::int64_t>(std::int64_t{wa.bottom} - wa.top, 24);
  std::int64_t nw = width < 80 ? 80 : std::min<std::int64_t>(width, max_w);
  std::int64_t nh = height < 24 ? 24 : std::min<std::int64_t>(height, max_h);
  // max_w is at least 80 and nw never exceeds it, so the upper bound cannot fall below the lower
  // one, which std::clamp requires. With a work area from 0 to 1920, a window 800 wide at x 1500
  // moves to 1120.
  std::int64_t nx = std::clamp<std::int64_t>(x, wa.left, std::int64_t{wa.left} + max_w - nw);
  std::int64_t ny = std::clamp<std::int64_t>(y, wa.top, std::int64_t{wa.top} + max_h - nh);
  return XYWH{sat(nx), sat(ny), sat(nw), sat(nh)};
}

std::array<std::int32_t, 4> bounds_of(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

DockSettings resolve_dock_monitor(const std::vector<MonitorSnap>& snap, const DockSettings& stored) {
  if (snap.empty()) return DockSettings{DockEdge::Right, 0, std::nullopt};
  DockSettings fallback{DockEdge::Right, 0, bounds_of(snap[0].rect)};
  // Stored bounds are decisive: a match refreshes the index, which may have changed with the
  // monitor order, and a miss falls back without trying the stored index, since that could now
  // name a different monitor.
  if (stored.monitor_bounds) {
    for (std::size_t i = 0; i < snap.size(); ++i) {
      if (bounds_of(snap[i].rect) == *stored.monitor_bounds) return DockSettings{stored.edge, i, bounds_of(snap[i].rect)};
    }
    return fallback;
  }
  if (stored.monitor < snap.size()) {
    return DockSettings{stored.edge, stored.monitor, bounds_of(snap[stored.monitor].rect)};
  }
  return fallback;
}

}  // namespace tavix::dock
