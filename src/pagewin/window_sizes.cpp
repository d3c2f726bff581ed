/*
 * Turns a work area in physical pixels and a scale factor into window sizes in logical pixels and
 * window positions in physical ones. Nothing is kept between calls. Coordinates are subtracted in
 * 64 bits, so rectangles near the 32-bit limits do not overflow, and positions are narrowed again
 * only at the end.
 */
#include "pagewin/window_sizes.h"

#include <algorithm>
#include <cmath>

#include "panel_layout/placement.h"

namespace tavix::pagewin {
namespace {

double width_of(const Rect& r) { return static_cast<double>(std::int64_t{r.right} - r.left); }
double height_of(const Rect& r) { return static_cast<double>(std::int64_t{r.bottom} - r.top); }

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

Size settings_size(const std::optional<Rect>& work, double scale) {
  if (!work) return {380, 740};
  // At scale 1.25 a 1920 x 1040 work area gives 1920 / 1.25 / 3 = 512 by 832.
  return {std::min(720.0, std::max(420.0, width_of(*work) / scale / 3)), height_of(*work) / scale};
}

Size note_size(std::string_view kind, std::uint32_t image_w, std::uint32_t image_h, const std::optional<Rect>& work,
               double scale) {
  if (kind == "files") return {360, 240};
  if (kind != "image") return {320, 280};
  double W = image_w ? image_w : 1, H = image_h ? image_h : 1;
  if (!work) return {W, H};
  // The smaller ratio wins, which keeps the aspect ratio: 3840 x 2160 in a 1920 x 1040 area at
  // scale 1 gives min(0.25, 0.2407), so 924 x 520.
  double sw = std::max(width_of(*work) / scale * 0.5, 160.0) / W;
  double sh = std::max(height_of(*work) / scale * 0.5, 120.0) / H;
  double s = std::min({sw, sh, 1.0});
  return {std::max<double>(panel_layout::nearest(W * s), 120), std::max<double>(panel_layout::nearest(H * s), 90)};
}

Point2 note_cascade(int n, const Rect& work, Point2 at, Point2 size) {
  std::int64_t shift = std::int64_t{28} * n;
  // The left and top bounds are applied last, so a note larger than the work area keeps its top
  // left corner visible.
  std::int64_t x = std::max<std::int64_t>(work.left, std::min<std::int64_t>(at.x + shift, std::int64_t{work.right} - size.x));
  std::int64_t y = std::max<std::int64_t>(work.top, std::min<std::int64_t>(at.y + shift, std::int64_t{work.bottom} - size.y));
  return {clamp32(x), clamp32(y)};
}

NoteResize note_resize_plan(double w, double h, double scale, Point2 frame, const std::optional<Rect>& work,
                            const std::optional<Point2>& at) {
  NoteResize r;
  double max_w = 4000, max_h = 3000;
  if (work) {
    // The floor keeps the upper bound from falling below the lower one, which std::clamp requires.
    max_w = std::max((width_of(*work) - frame.x) / scale, 120.0);
    max_h = std::max((height_of(*work) - frame.y) / scale, 90.0);
  }
  // NaN sizes count as the smallest.
  double cw = std::isnan(w) ? 120 : std::clamp(w, 120.0, max_w);
  double ch = std::isnan(h) ? 90 : std::clamp(h, 90.0, max_h);
  r.w = panel_layout::nearest(cw);
  r.h = panel_layout::nearest(ch);
  if (work && at) {
    // The frame is already physical; only the logical inner size is scaled.
    std::int64_t ow = frame.x + std::int64_t{panel_layout::nearest(r.w * scale)};
    std::int64_t oh = frame.y + std::int64_t{panel_layout::nearest(r.h * scale)};
    std::int64_t x = std::max<std::int64_t>(work->left, std::min<std::int64_t>(at->x, std::int64_t{work->right} - ow));
    std::int64_t y = std::max<std::int64_t>(work->top, std::min<std::int64_t>(at->y, std::int64_t{work->bottom} - oh));
    Point2 p{clamp32(x), clamp32(y)};
    if (p != *at) r.move = p;
  }
  return r;
}

}  // namespace tavix::pagewin
