/*
 * Works out where the card goes and paints its background, level bar and media buttons into a
 * pixel buffer. Painting comes first and writes opaque pixels; round_corners or
 * mask_button_circles then cuts the shape by scaling those pixels with a coverage alpha. A mask
 * has to be the last step and run once per painting: later fills would overwrite its soft edges,
 * and a second pass would darken them again. Lengths given in DIP become pixels through scaled().
 */
#include "edge/card.h"

#include <algorithm>
#include <cmath>

namespace tavix::edge {
namespace {

std::uint32_t pack(Rgb c) { return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// The rectangle is half-open, x0..x1-1 by y0..y1-1, and is clipped to the buffer, so callers may
// pass coordinates outside it. An empty or reversed one paints nothing.
void fill(Pixels& p, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) p.argb[static_cast<std::size_t>(y) * p.width + x] = pack(c);
}

// The pixel's old alpha is discarded and replaced by a (0..255), and each channel is rounded down:
// 240 at alpha 128 becomes 240 * 128 / 255 = 120.
std::uint32_t premultiply(std::uint32_t px, int a) {
  auto ch = [&](int shift) { return ((px >> shift) & 0xFFu) * static_cast<std::uint32_t>(a) / 255u; };
  return (static_cast<std::uint32_t>(a) << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

// A filled triangle: the pixels whose centres lie inside it or on its edges.
void fill_triangle(Pixels& p, const int (&pt)[3][2], Rgb c) {
  auto cross = [](double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  };
  int x0 = std::min({pt[0][0], pt[1][0], pt[2][0]}), x1 = std::max({pt[0][0], pt[1][0], pt[2][0]});
  int y0 = std::min({pt[0][1], pt[1][1], pt[2][1]}), y1 = std::max({pt[0][1], pt[1][1], pt[2][1]});
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      double d0 = cross(pt[0][0], pt[0][1], pt[1][0], pt[1][1], cx, cy);
      double d1 = cross(pt[1][0], pt[1][1], pt[2][0], pt[2][1], cx, cy);
      double d2 = cross(pt[2][0], pt[2][1], pt[0][0], pt[0][1], cx, cy);
      // The signs tell on which side of each edge the centre lies. Only mixed signs mean outside,
      // so both windings work; the previous and next glyphs are mirror images and need that.
      bool neg = d0 < 0 || d1 < 0 || d2 < 0, pos = d0 > 0 || d1 > 0 || d2 > 0;
      if (!(neg && pos)) p.argb[static_cast<std::size_t>(y) * p.width + x] = pack(c);
    }
}

int alpha_of(double coverage) { return static_cast<int>(std::lround(std::clamp(coverage, 0.0, 1.0) * 255.0)); }

}  // namespace

// Rounds to the nearest pixel, halves away from zero: 38 at scale 1.25 is 47.5 and becomes 48.
int scaled(double k, double s) { return static_cast<int>(std::lround(k * s)); }

CardPlace place_card(const Rect& m, std::int32_t pointer_x, double s, bool with_strip) {
  int w = scaled(kCardWidth, s), h = scaled(with_strip ? kCardTallHeight : kCardShortHeight, s);
  // Centres the card on the pointer, in 64 bits so that a pointer near the range's end cannot
  // overflow. With w = 264 on a monitor spanning 0..1920, pointer 1900 gives 1768, which the next
  // step pulls back to 1656.
  std::int64_t left = std::int64_t{pointer_x} - w / 2;
  left = std::min<std::int64_t>(left, std::int64_t{m.right} - w);
  left = std::max<std::int64_t>(left, m.left);  // the left edge wins on a narrow monitor
  auto l = static_cast<std::int32_t>(left);
  std::int32_t top = m.top + kCardTopGap;
  CardPlace p;
  p.card = {l, top, l + w, top + h};
  if (with_strip) {
    std::int32_t sl = l + scaled(kStripLeft, s), st = top + scaled(kStripTop, s);
    p.strip = {sl, st, sl + scaled(kStripWidth, s), st + scaled(kStripHeight, s)};
  }
  return p;
}

int bar_fill(int track_width, int bar_height, std::int32_t level) {
  std::int64_t prod = std::int64_t{track_width} * level;
  // Less than one whole pixel of fill shows nothing. Anything more is at least as wide as the bar
  // is high: on a 224 pixel track 7 high, level 1 gives 2 and is raised to 7, while level 50 gives
  // 112.
  if (prod <= 99) return 0;
  return static_cast<int>(std::max<std::int64_t>(prod / 100, bar_height));
}

Pixels paint_card(int width, int height, double s, bool with_strip, std::int32_t level) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.argb.assign(static_cast<std::size_t>(width) * height, pack(kCardBg));
  int left = scaled(20, s), right = width - scaled(20, s);
  int top = scaled(bar_top_dip(with_strip), s), bh = scaled(7, s);
  fill(p, left, top, right, top + bh, kTrack);
  int f = bar_fill(right - left, bh, std::clamp(level, 0, 100));
  if (f > 0) fill(p, left, top, left + f, top + bh, kFill);
  return p;
}

void round_corners(Pixels& p, double s) {
  double r = kCardRadius * s;
  for (int j = 0; j < p.height; ++j)
    for (int i = 0; i < p.width; ++i) {
      double cx = i + 0.5, cy = j + 0.5;
      // Distance to the rectangle inset by r on all sides, zero inside it. With r = 15, pixel (0,
      // 40) is 14.5 away and gets coverage 1, while the corner pixel (0, 0) is about 20.5 away and
      // gets none.
      double dx = std::max({r - cx, cx - (p.width - r), 0.0});
      double dy = std::max({r - cy, cy - (p.height - r), 0.0});
      int a = alpha_of(r - std::sqrt(dx * dx + dy * dy) + 0.5);
      auto& px = p.argb[static_cast<std::size_t>(j) * p.width + i];
      px = premultiply(px, a);
    }
}

void mask_button_circles(Pixels& p, double s) {
  // The centres are the middles of the 38 wide squares that draw_media_buttons starts at 0, 60 and
  // 120; the two must change together, and button_at with them.
  const double r = 19 * s, centres[3] = {19 * s, 79 * s, 139 * s};
  for (int j = 0; j < p.height; ++j)
    for (int i = 0; i < p.width; ++i) {
      double best = 0;
      for (double cx : centres) {
        double d = std::hypot(i + 0.5 - cx, j + 0.5 - 19 * s);
        // A pixel takes its best coverage among the circles; one outside all three stays at 0 and
        // becomes fully transparent.
        best = std::max(best, std::clamp(r - d + 0.5, 0.0, 1.0));
      }
      auto& px = p.argb[static_cast<std::size_t>(j) * p.width + i];
      px = premultiply(px, alpha_of(best));
    }
}

void draw_media_buttons(Pixels& p, double s, std::int32_t hover, std::int32_t pressed, std::uint32_t play_state) {
  const int c = scaled(38, s) / 2, h = scaled(8, s);
  for (int i = 0; i < 3; ++i) {
    int left = scaled(60 * i, s), right = scaled(60 * i + 38, s);
    // Pressed wins over hover, and an index outside 0..2 highlights no button.
    Rgb bg = pressed == i ? kButtonPressed : hover == i ? kButtonHover : kButtonIdle;
    Rgb ink = pressed == i ? kGlyphOnPressed : kGlyph;
    fill(p, left, 0, right, scaled(38, s), bg);
    const int m = (left + right) / 2;
    if (i == 0) {
      int x = m - scaled(8.5, s);
      // The minimum of 2 pixels keeps the bar visible at small scales.
      fill(p, x, c - h, x + std::max(scaled(2.5, s), 2), c + h, ink);
      int tri[3][2] = {{m + scaled(6, s), c - h}, {m + scaled(6, s), c + h}, {m - scaled(4, s), c}};
      fill_triangle(p, tri, ink);
    } else if (i == 2) {
      int x = m + scaled(8.5, s);
      fill(p, x - std::max(scaled(2.5, s), 2), c - h, x, c + h, ink);
      int tri[3][2] = {{m - scaled(6, s), c - h}, {m - scaled(6, s), c + h}, {m + scaled(4, s), c}};
      fill_triangle(p, tri, ink);
    } else if (play_state == 1) {
      int w = std::max(scaled(4.5, s), 3);
      for (int x : {m - scaled(6, s), m + scaled(1.5, s)}) fill(p, x, c - h, x + w, c + h, ink);
    } else {
      int tri[3][2] = {{m - scaled(4.5, s), c - h}, {m - scaled(4.5, s), c + h}, {m + scaled(7, s), c}};
      fill_triangle(p, tri, ink);
    }
  }
}

// The hit area is the whole 38 by 38 square, including the corners that the round mask hides.
// Right and bottom limits are exclusive: x = 97.5 is button 1, x = 98 falls in the gap and gives
// none.
std::optional<int> button_at(double x, double y, bool shown) {
  if (!shown || y < 0 || y >= 38) return std::nullopt;
  for (int b = 0; b < 3; ++b)
    if (x >= 60 * b && x < 60 * b + 38) return b;
  return std::nullopt;
}

}  // namespace tavix::edge
