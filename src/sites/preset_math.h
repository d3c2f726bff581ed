// The arithmetic of the size presets: the inner size a preset asks for in a
// work area, and the outer position that centres the window, frame
// included. Physical pixels; halves round away from zero.
//
// Pure functions, safe from any thread.
#pragma once

#include <utility>

#include "records/dock.h"
#include "sites/site_key.h"

namespace tavix::sites {

struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr int kPhoneWidth = 390;   // logical pixels
inline constexpr int kPhoneHeight = 844;

// Phone: 390 x 844 at the scale; Small: a third of the work area; Medium:
// two thirds; each cut to the work area. Large has no size (it maximises).
Size preset_inner_size(SiteSize preset, const Rect& work, double scale);

// The outer top-left corner that centres (frame + inner) in the work area.
std::pair<int, int> centred_position(const Rect& work, std::pair<int, int> frame, Size inner);

// Physical pixels to the shell's logical ones at the scale, rounded.
int to_logical(int physical, double scale);

}  // namespace tavix::sites
