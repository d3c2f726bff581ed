#include "platform/strut.h"

#include <algorithm>

namespace tavix::appbar {

StrutPartial strut_for_band(BarEdge edge, const Rect& band, long root_width) {
  StrutPartial s{};
  long top = band.top;
  long bottom = std::max<long>(band.bottom - 1L, top);
  if (edge == BarEdge::Left) {
    s[0] = std::max<long>(band.right, 0);
    s[4] = top;
    s[5] = bottom;
  } else if (edge == BarEdge::Right) {
    s[1] = std::max<long>(root_width - band.left, 0);
    s[6] = top;
    s[7] = bottom;
  }
  return s;
}

Rect free_rect(BarEdge edge, const Rect& proposed, const std::vector<StrutPartial>& others, long root_width) {
  Rect r = proposed;
  for (const auto& s : others) {
    if (edge == BarEdge::Right && s[1] > 0) {
      bool meets = s[6] < r.bottom && s[7] >= r.top;
      long inner = root_width - s[1];
      if (meets && inner < r.right && inner > r.left) r.right = static_cast<std::int32_t>(inner);
    } else if (edge == BarEdge::Left && s[0] > 0) {
      bool meets = s[4] < r.bottom && s[5] >= r.top;
      if (meets && s[0] > r.left && s[0] < r.right) r.left = static_cast<std::int32_t>(s[0]);
    }
  }
  return r;
}

}  // namespace tavix::appbar
