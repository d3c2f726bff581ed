/*
 * Turns a row count into a logical height, then scales that height and the fixed width by the
 * monitor's dpi into a box in physical pixels. Scaling comes before the edge tests, because they
 * compare the size with physical monitor edges.
 */
#include "pagewin/menu_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "panel_layout/placement.h"

namespace tavix::pagewin {

double menu_logical_height(std::size_t rows, std::size_t monitors) {
  if (rows > 0) return kMenuRowHeight * static_cast<double>(rows) + kMenuPadding;
  // No rows and two monitors: 32 * (2 * 2 + 1) + 21 = 181.
  return kMenuRowHeight * (2.0 * static_cast<double>(monitors) + 1) + kChooserExtra;
}

std::int32_t saturate_coord(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

MenuBox menu_box(std::int32_t px, std::int32_t py, double logical_height, const std::optional<Rect>& monitor,
                 std::uint32_t dpi) {
  double s = (dpi == 0 ? 96.0 : static_cast<double>(dpi)) / 96.0;
  MenuBox b;
  b.w = panel_layout::nearest(kMenuWidth * s);
  b.h = panel_layout::nearest(logical_height * s);
  // 64-bit sums: a pointer near the limits must not wrap.
  std::int64_t x = std::int64_t{px} + kPointerDx, y = std::int64_t{py} + kPointerDy;
  if (monitor) {
    std::int64_t l = monitor->left, t = monitor->top, r = monitor->right, bot = monitor->bottom;
    // At 96 dpi with px 1900 and r 1920, x is 1908 and 1908 + 200 passes the edge, so x becomes
    // 1900 - 200 - 8 = 1692.
    if (x + b.w > r) x = std::int64_t{px} - b.w - kPointerDx;
    if (y + b.h > bot) y = bot - b.h;
    // A menu wider than the monitor makes r - b.w fall below l; the inner max then keeps it at the
    // left edge.
    x = x < l ? l : std::min(x, std::max(r - b.w, l));
    y = y < t ? t : std::min(y, std::max(bot - b.h, t));
  }
  b.x = saturate_coord(static_cast<double>(x));
  b.y = saturate_coord(static_cast<double>(y));
  return b;
}

}  // namespace tavix::pagewin
