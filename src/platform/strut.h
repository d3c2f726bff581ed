// The arithmetic of X11 struts: the 12 numbers of _NET_WM_STRUT_PARTIAL
// that reserve a band at the left or right edge (device pixels counted from
// the root window's edges), the part of a proposed band that the struts of
// other bars leave free, and the top and bottom bars those struts describe.
//
// Pure; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/appbar.h"

namespace tavix::appbar {

// left, right, top, bottom, left_start_y, left_end_y, right_start_y,
// right_end_y, top_start_x, top_end_x, bottom_start_x, bottom_end_x.
using StrutPartial = std::array<long, 12>;

// The struts that reserve `band` (physical = device pixels) on a root
// window `root_width` wide. Struts count from the root's edges, so a band on
// an inner edge (another monitor of `monitors` lies beyond it, in rows the
// band spans) cannot be expressed: reserving up to its inner side would take
// that monitor too. None then. Empty root space beyond the band is harmless.
std::optional<StrutPartial> strut_for_band(BarEdge edge, const Rect& band, long root_width,
                                           const std::vector<Rect>& monitors);

// The proposed rectangle narrowed by other bars' struts on the same edge
// whose vertical span meets it.
Rect free_rect(BarEdge edge, const Rect& proposed, const std::vector<StrutPartial>& others, long root_width);

// The bars at the top and bottom of the root that other windows' struts
// reserve (a panel, a task bar), as rectangles on a root of that size. A
// strut without a span (the old four-number form) spans the root's width.
std::vector<BarPos> top_bottom_bars(const std::vector<StrutPartial>& others, long root_width, long root_height);

}  // namespace tavix::appbar
