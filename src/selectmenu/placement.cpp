/*
 * Computes the popup's rectangle by trying positions in a fixed order: centred beside the dock,
 * above the selection, below it, then to its far side. The selection is the box spanned by the
 * press and release points, widened by the gap g. Each position is clamped to the work area before
 * it is tested, since clamping can push it back over the selection.
 */
#include "selectmenu/placement.h"

#include <algorithm>

#include "selectmenu/limits.h"

namespace tavix::selectmenu {
namespace {

std::int32_t clamp_to(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

Result<Placement> place_stack(const PlaceInput& in) {
  int n = std::clamp(in.cards, 1, kMaxVisibleCards);
  if (!in.strip) return Error{"没有工具条的位置"};
  if (!in.work) return Error{"没有工作区"};
  const Rect& strip = *in.strip;
  const Rect& work = *in.work;
  std::uint32_t dpi = in.dpi_at ? in.dpi_at((strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2) : 96;
  if (dpi == 0) dpi = 96;
  Placement p;
  p.dpi = dpi;
  p.w = dip_px(kWidthDip, dpi);
  p.h = dip_px(height_dip(n), dpi);
  const int m = dip_px(kMarginDip, dpi);
  const int g = dip_px(kAvoidDip, dpi);
  const std::int32_t L = std::min(in.press.x, in.release.x), R = std::max(in.press.x, in.release.x);
  const std::int32_t T = std::min(in.press.y, in.release.y), B = std::max(in.press.y, in.release.y);
  // A stack larger than the work area is aligned to its left or top edge.
  const std::int32_t max_x = std::max(work.left, work.right - p.w);
  const std::int32_t max_y = std::max(work.top, work.bottom - p.h);
  const bool right = in.edge == DockEdge::Right;
  std::int32_t x = right ? work.right - p.w - m : work.left + m;
  x = clamp_to(x, work.left, max_x);
  std::int32_t y = clamp_to(work.top + (work.bottom - work.top - p.h) / 2, work.top, max_y);
  p.x = x;
  p.y = y;
  bool conflict = y + p.h > T - g && y < B + g && x < R + g && x + p.w > L - g;
  if (!conflict) return p;
  auto clear_v = [&](std::int32_t yy) { return yy >= B + g || yy + p.h <= T - g; };
  // With a work area from 0 to 1040, T = 500, g = 8, m = 12 and a height of 300, ya is 180; the
  // stack ends at 480, above T - g = 492, and is taken.
  std::int32_t ya = clamp_to(T - g - m - p.h, work.top, max_y);
  if (clear_v(ya)) {
    p.y = ya;
    p.moved = true;
    return p;
  }
  std::int32_t yb = clamp_to(B + g + m, work.top, max_y);
  if (clear_v(yb)) {
    p.y = yb;
    p.moved = true;
    return p;
  }
  std::int32_t xs = right ? L - g - m - p.w : R + g + m;
  xs = clamp_to(xs, work.left, max_x);
  if (xs >= R + g || xs + p.w <= L - g) {
    p.x = xs;
    p.moved = true;
  }
  // When no position clears the selection, the centred one stands and moved stays false.
  return p;
}

}  // namespace tavix::selectmenu
