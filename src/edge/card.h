// The on-screen card's geometry and pixels: its size and place on the
// monitor, the level bar, and the alpha of the rounded card and of the
// three round media buttons, into premultiplied 32-bit pixels (B, G, R, A
// in memory). Text is drawn by the platform side on top of these pixels.
//
// Threads: pure functions; the volume thread calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records/dock.h"

namespace tavix::edge {

inline constexpr int kCardWidth = 264, kCardTallHeight = 122, kCardShortHeight = 74;
inline constexpr int kCardTopGap = 72;
inline constexpr double kCardRadius = 15;
inline constexpr int kStripWidth = 158, kStripHeight = 38, kStripLeft = 53, kStripTop = 68;

struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb kCardBg{30, 30, 32}, kTrack{66, 66, 68}, kFill{76, 194, 255};
inline constexpr Rgb kTitleInk{168, 168, 176}, kPercentInk{240, 240, 244};
inline constexpr Rgb kButtonPressed{76, 194, 255}, kButtonHover{84, 84, 90}, kButtonIdle{58, 58, 62};
inline constexpr Rgb kGlyphOnPressed{30, 30, 32}, kGlyph{240, 240, 244};

int scaled(double k, double s);

struct CardPlace {
  Rect card;   // screen pixels
  Rect strip;  // empty when there is no strip
};

// Size and place for a pointer x on a monitor at scale s.
CardPlace place_card(const Rect& monitor, std::int32_t pointer_x, double s, bool with_strip);

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, row-major
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t alpha(int x, int y) const { return static_cast<std::uint8_t>(at(x, y) >> 24); }
};

// The card's background and bar (level 0..100), opaque, before the corners.
Pixels paint_card(int width, int height, double s, bool with_strip, std::int32_t level);
// The bar's fill width in pixels (0 for none).
int bar_fill(int track_width, int bar_height, std::int32_t level);
// The bar's top row in DIP: it sits higher on a card with the strip.
inline int bar_top_dip(bool with_strip) { return with_strip ? 50 : 54; }
// Rounds the corners (radius 15 s) and premultiplies.
void round_corners(Pixels& p, double s);
// Keeps only the three circles of the button strip, anti-aliased.
void mask_button_circles(Pixels& p, double s);

// Paints the three media buttons onto a strip of round(158 s) x round(38 s)
// pixels: each square in its fill (pressed, under the pointer, idle) with
// its glyph; the middle one shows pause bars while the media plays (state 1)
// and a play triangle otherwise.
void draw_media_buttons(Pixels& p, double s, std::int32_t hover, std::int32_t pressed, std::uint32_t play_state);

// The button under a point of the strip in DIP (0, 1, 2), or none.
std::optional<int> button_at(double x_dip, double y_dip, bool buttons_shown);

}  // namespace tavix::edge
