/*
 * Turns a size preset and a work area into window sizes and positions, working in doubles and
 * rounding once at the end.
 */
#include "sites/preset_math.h"

#include <algorithm>
#include <cmath>

namespace tavix::sites {

Size preset_inner_size(SiteSize preset, const Rect& work, double scale) {
  double ww = static_cast<double>(work.right) - work.left;
  double wh = static_cast<double>(work.bottom) - work.top;
  double w = 0, h = 0;
  switch (preset) {
    case SiteSize::Phone:
      w = kPhoneWidth * scale;
      h = kPhoneHeight * scale;
      break;
    case SiteSize::Small:
      w = ww / 3;
      h = wh / 3;
      break;
    case SiteSize::Medium:
      w = 2 * ww / 3;
      h = 2 * wh / 3;
      break;
    // Large and None give 0 x 0, so callers must deal with them before asking for a size.
    default: return {};
  }
  // A work area without width or height still gives a 1-pixel window.
  w = std::clamp(w, 1.0, std::max(ww, 1.0));
  // For example, Phone at scale 1.5 asks for 585 x 1266; in a work area 1040 high the height
  // becomes 1040.
  h = std::clamp(h, 1.0, std::max(wh, 1.0));
  return {static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
}

std::pair<int, int> centred_position(const Rect& work, std::pair<int, int> frame, Size inner) {
  double ww = static_cast<double>(work.right) - work.left;
  double wh = static_cast<double>(work.bottom) - work.top;
  // With a work area 1920 wide starting at 0, a frame of 16 and an inner width of 640, x is (1920
  // - 656) / 2 = 632.
  long x = work.left + std::lround((ww - (frame.first + inner.w)) * 0.5);
  long y = work.top + std::lround((wh - (frame.second + inner.h)) * 0.5);
  return {static_cast<int>(x), static_cast<int>(y)};
}

int to_logical(int physical, double scale) {
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(scale > 0)) scale = 1.0;
  return std::max(1, static_cast<int>(std::lround(physical / scale)));
}

}  // namespace tavix::sites
