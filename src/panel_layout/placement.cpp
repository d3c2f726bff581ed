/*
 * Computes panel rectangles in steps: panel_layout reads size, width mode and saved offset from
 * the preferences, then panel_rect_on_monitor or adjacent_dock_rect finds the base place, and both
 * finish in apply_panel_offset, which shifts and clamps it. The offset reported there is what
 * dragged_offset needs later to turn a drag into a new saved offset, which panel_pos_with writes
 * into the preference text. Arithmetic runs in 64 bits and is saturated to 32 bits when a
 * rectangle is built.
 */
#include "panel_layout/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavix::panel_layout {
namespace {

int32_t sat(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t width_of(const Rect& r) { return int64_t{r.right} - r.left; }
int64_t height_of(const Rect& r) { return int64_t{r.bottom} - r.top; }

// The work area counts only when it lies inside the monitor vertically and
// is not empty.
bool sane_work(const DockGeometry& g) {
  if (!g.work || !g.monitor) return false;
  const Rect& w = *g.work;
  return w.bottom > w.top && w.top >= g.monitor->top && w.bottom <= g.monitor->bottom;
}

// Raises hi to lo when the range is inverted, so an oversized window lands on its left or top
// bound and std::clamp keeps its precondition.
int64_t clamp_lo(int64_t v, int64_t lo, int64_t hi) { return std::clamp(v, lo, std::max(lo, hi)); }

}  // namespace

int32_t nearest(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  // The limits are tested before the cast, because converting a double outside the target's range
  // is undefined.
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

PanelLayout panel_layout(const PanelSpec& spec, const AppPrefs& prefs) {
  PanelLayout l;
  l.width_mode = spec.width_mode == kWidthFromPrefs ? parse_search_width(prefs.searchWidth)
                                                     : static_cast<SearchWidth>(spec.width_mode);
  switch (spec.dip.kind) {
    case DipKind::Fixed:
      l.width = spec.dip.width;
      l.height = spec.dip.height;
      break;
    case DipKind::FileSearch:
      l.width = prefs.filePreview ? 1000 : 720;
      l.height = 620;
      break;
    case DipKind::Notebook:
      l.width = prefs.notebookRail ? 1000 : 720;
      l.height = 620;
      break;
  }
  // The parser yields a label at most once, so the first match is the only one.
  for (const PanelPos& p : parse_panel_pos(prefs.panelPos)) {
    if (p.label == spec.label) {
      l.dx = p.dx;
      l.dy = p.dy;
      break;
    }
  }
  return l;
}

std::optional<Placed> apply_panel_offset(const DockGeometry& g, const Rect& r, double dx, double dy, double scale,
                                         bool clamp_to_work) {
  // Without an offset the rectangle passes through unclamped, and this works even when the monitor
  // is unknown.
  if (dx == 0 && dy == 0) return Placed{r, {}};
  int64_t ox = nearest(dx * scale), oy = nearest(dy * scale);
  if (!g.monitor) return std::nullopt;
  const Rect& m = *g.monitor;
  bool work_ok = sane_work(g);
  int64_t top = work_ok ? g.work->top : m.top, bottom = work_ok ? g.work->bottom : m.bottom;
  int64_t left = m.left, right = m.right;
  if (clamp_to_work && work_ok) {
    left = g.work->left;
    right = g.work->right;
  }
  int64_t w = width_of(r), h = height_of(r);
  int64_t x = clamp_lo(r.left + ox, left, right - w);
  int64_t y = clamp_lo(r.top + oy, top, bottom - h);
  // Reports the shift after clamping, not the one asked for: a wish of 300 that meets the edge
  // after 120 gives 120.
  return Placed{Rect{sat(x), sat(y), sat(x + w), sat(y + h)}, Offset{sat(x - r.left), sat(y - r.top)}};
}

std::optional<Placed> panel_rect_on_monitor(const DockGeometry& g, const PanelLayout& layout, double scale) {
  if (!g.monitor) return std::nullopt;
  const Rect& m = *g.monitor;
  bool work_ok = sane_work(g);
  int64_t t = work_ok ? g.work->top : m.top, b = work_ok ? g.work->bottom : m.bottom;
  int64_t mw = width_of(m);
  Rect r;
  bool clamp_to_work = false;
  switch (layout.width_mode) {
    case SearchWidth::Quarter:
    case SearchWidth::Third:
    case SearchWidth::Half:
    case SearchWidth::TwoThirds: {
      static constexpr double kFractions[] = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0};
      // On a monitor 1920 wide, Quarter gives 480; with a strip of 60 at the right edge, x is 1920
      // - 480 - 60 = 1380.
      int64_t c = nearest(static_cast<double>(mw) * kFractions[static_cast<int>(layout.width_mode)]);
      if (c <= 0) c = 1;
      c = std::min(c, mw < 2 ? int64_t{1} : mw);
      int64_t s = g.strip ? width_of(*g.strip) : 0;
      int64_t x = g.edge == DockEdge::Left ? m.left + s : m.right - c - s;
      // With a wide strip the sheet would leave the monitor, so it is pushed back in and may then
      // overlap the strip.
      x = clamp_lo(x, m.left, m.right - c);
      r = Rect{sat(x), sat(t), sat(x + c), sat(b)};
      // Matters only for a nonzero offset: a dragged sheet is then kept inside the work area
      // sideways too.
      clamp_to_work = true;
      break;
    }
    case SearchWidth::Full:
      r = Rect{m.left, sat(t), m.right, sat(b)};
      break;
    case SearchWidth::Panel: {
      int64_t margin = nearest(40 * scale);
      // Keeps a margin of 40 logical pixels on each side, so at scale 1.5 a monitor 1920 wide
      // allows at most 1920 - 120 = 1800.
      int64_t cw = std::min<int64_t>(mw - 2 * margin, nearest(layout.width * scale));
      int64_t ch = std::min<int64_t>((b - t) - 2 * margin, nearest(layout.height * scale));
      // The margins can use up a small area; the size then falls to one pixel instead of zero or
      // less.
      if (cw < 2) cw = 1;
      if (ch < 2) ch = 1;
      int64_t x = m.left + (mw - cw) / 2;
      int64_t y = t + ((b - t) - ch) / 2;
      r = Rect{sat(x), sat(y), sat(x + cw), sat(y + ch)};
      break;
    }
  }
  return apply_panel_offset(g, r, layout.dx, layout.dy, scale, clamp_to_work);
}

AdjacentResult adjacent_dock_rect(const DockGeometry& g, const AdjacentRequest& q) {
  AdjacentResult out;
  if (!g.strip || !g.work) return out;
  const Rect& w = *g.work;
  int64_t width = q.width, height = q.height;
  // The work area leaves out the strip, so its edge borders the strip and the card stands 4
  // physical pixels away from it.
  int64_t x = g.edge == DockEdge::Left ? w.left + 4 : w.right - width - 4;
  x = clamp_lo(x, w.left, w.right - width);
  int64_t y;
  if (q.anchor) {
    int64_t base = q.dock_top.value_or(g.strip->top);
    // With dock top 0, anchor 200, dpr 1.5 and height 240, the centre is at 300 and y is 180.
    y = base + nearest(*q.anchor * q.dpr) - height / 2;
    y = clamp_lo(y, w.top, w.bottom - height);
  } else {
    y = w.top + (int64_t{w.bottom} - w.top - height) / 2;
  }
  auto placed = apply_panel_offset(g, Rect{sat(x), sat(y), sat(x + width), sat(y + height)}, q.dx, q.dy, q.scale,
                                   false);
  if (!placed) {
    out.error = "no monitor snapshot";
    return out;
  }
  out.placed = *placed;
  return out;
}

std::pair<int64_t, int64_t> dragged_offset(Point placed_at, Offset applied, Point now, double scale) {
  double s = scale > 0 ? scale : 1.0;
  // The new movement is added to the offset already applied, so the result counts from the
  // undragged place: applied 30 and moved 15 at scale 1.5 gives 45 / 1.5 = 30. The leading double
  // also makes the sum run without integer overflow.
  int64_t ndx = nearest((static_cast<double>(applied.dx) + now.x - placed_at.x) / s);
  int64_t ndy = nearest((static_cast<double>(applied.dy) + now.y - placed_at.y) / s);
  return {ndx, ndy};
}

std::string panel_pos_with(std::string_view panel_pos, std::string_view label, int64_t dx, int64_t dy) {
  std::string text;
  for (const PanelPos& p : parse_panel_pos(panel_pos)) {
    // The old entry must go first: the parser keeps the first entry of a label, so an appended one
    // would otherwise be ignored.
    if (p.label == label) continue;
    if (!text.empty()) text += ';';
    text += p.label + ":" + std::to_string(p.dx) + "," + std::to_string(p.dy);
  }
  if (dx != 0 || dy != 0) {
    auto c = [](int64_t v) { return std::clamp<int64_t>(v, -kMaxPanelOffset, kMaxPanelOffset); };
    if (!text.empty()) text += ';';
    text += std::string(label) + ":" + std::to_string(c(dx)) + "," + std::to_string(c(dy));
  }
  // Moves the appended entry to its place in panel order, and drops it if its label is not a
  // panel's.
  return normalize_panel_pos(text);
}

std::pair<int32_t, int32_t> frame_excess(int32_t outer_w, int32_t outer_h, int32_t inner_w, int32_t inner_h) {
  auto part = [](int64_t d) { return static_cast<int32_t>(std::clamp<int64_t>(d, 0, 64)); };
  return {part(int64_t{outer_w} - inner_w), part(int64_t{outer_h} - inner_h)};
}

}  // namespace tavix::panel_layout
