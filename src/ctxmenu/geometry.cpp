/*
 * Computes the menu's size in logical pixels, scales it to the monitor's dpi and then places it in
 * physical pixels. The pointer offsets are added unscaled.
 */
#include "ctxmenu/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavix::ctxmenu {
namespace {

std::int32_t physical(int logical, std::uint32_t dpi) {
  double v = std::round(static_cast<double>(logical) * dpi / 96.0);
  v = std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Three rows with the strip give 12 + 96 + 8 + 38 = 154; zero rows count as one, and more than
// 1000 as 1000.
int rows_h(std::size_t rows, bool strip) {
  int n = static_cast<int>(std::clamp<std::size_t>(rows, 1, 1000));
  return kCtxPad + kCtxRowH * n + kCtxRowGap * (n - 1) + (strip ? kCtxStripH : 0);
}

Placed ctx_menu_geometry(std::int32_t x, std::int32_t y, int height, std::uint32_t dpi,
                         const std::optional<tavix::Rect>& monitor) {
  if (dpi == 0) dpi = 96;
  Placed p;
  p.width = physical(kCtxW, dpi);
  p.height = physical(height, dpi);
  // 64-bit sums keep a pointer near the 32-bit limits from overflowing.
  std::int64_t left = std::int64_t{x} + kOffsetX, top = std::int64_t{y} + kOffsetY;
  if (monitor) {
    const tavix::Rect& m = *monitor;
    // At 96 dpi, x = 1800 on a monitor ending at 1920: 1808 + 260 passes the edge, so left becomes
    // 1800 - 260 - 8 = 1532.
    if (left + p.width > m.right) left = std::int64_t{x} - p.width - kOffsetX;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a menu wider than the monitor starts at its left edge.
    left = std::clamp<std::int64_t>(left, m.left, std::max<std::int64_t>(m.left, std::int64_t{m.right} - p.width));
    if (top + p.height > m.bottom) top = std::int64_t{m.bottom} - p.height;
    top = std::clamp<std::int64_t>(top, m.top, std::max<std::int64_t>(m.top, std::int64_t{m.bottom} - p.height));
  }
  p.left = static_cast<std::int32_t>(left);
  p.top = static_cast<std::int32_t>(top);
  return p;
}

}  // namespace tavix::ctxmenu
