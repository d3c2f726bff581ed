/*
 * Translates between rectangles, whose right and bottom lie one past the last pixel, and struts,
 * whose spans include their last pixel. One function writes a band as a strut; the other two read
 * other windows' struts back into rectangles. Nothing is kept between calls.
 */
#include "platform/strut.h"

#include <algorithm>

namespace tavix::appbar {

namespace {

bool rows_meet(const Rect& a, const Rect& b) { return a.top < b.bottom && b.top < a.bottom; }

// Saturates a long outside the 32-bit range, where the bare cast would wrap to an unrelated
// coordinate.
std::int32_t clamp32(long v) {
  return static_cast<std::int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<StrutPartial> strut_for_band(BarEdge edge, const Rect& band, long root_width,
                                           const std::vector<Rect>& monitors) {
  for (const Rect& m : monitors) {
    if (!rows_meet(m, band)) continue;
    // With monitors at 0-1920 and 1920-3840 sharing rows, a right band ending at 1920 gives none,
    // since 3840 lies beyond it.
    if (edge == BarEdge::Right && m.right > band.right) return std::nullopt;
    if (edge == BarEdge::Left && m.left < band.left) return std::nullopt;
  }
  StrutPartial s{};
  long top = band.top;
  // Rows 0 to 1080 become 0 and 1079; the max keeps an empty band's end from preceding its start.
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
      // Only a strut edge strictly inside r narrows it, so r is never emptied and the tightest
      // strut wins in any order.
      if (meets && inner < r.right && inner > r.left) r.right = static_cast<std::int32_t>(inner);
    } else if (edge == BarEdge::Left && s[0] > 0) {
      bool meets = s[4] < r.bottom && s[5] >= r.top;
      if (meets && s[0] > r.left && s[0] < r.right) r.left = static_cast<std::int32_t>(s[0]);
    }
  }
  return r;
}

std::vector<BarPos> top_bottom_bars(const std::vector<StrutPartial>& others, long root_width, long root_height) {
  std::vector<BarPos> out;
  auto span = [root_width](long start, long end) -> std::pair<long, long> {
    if (start == 0 && end == 0) return {0, root_width};
    return {start, end + 1};
  };
  for (const auto& s : others) {
    if (s[2] > 0) {
      auto [l, r] = span(s[8], s[9]);
      out.push_back({BarEdge::Top, Rect{clamp32(l), 0, clamp32(r), clamp32(s[2])}});
    }
    if (s[3] > 0) {
      auto [l, r] = span(s[10], s[11]);
      out.push_back({BarEdge::Bottom, Rect{clamp32(l), clamp32(root_height - s[3]), clamp32(r), clamp32(root_height)}});
    }
  }
  return out;
}

}  // namespace tavix::appbar
