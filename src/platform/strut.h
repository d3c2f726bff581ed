// The arithmetic of X11 struts: the 12 numbers of _NET_WM_STRUT_PARTIAL
// that reserve a band at the left or right edge (device pixels counted from
// the root window's edges), and the part of a proposed band that the struts
// of other bars leave free.
//
// Pure; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/appbar.h"

namespace tavix::appbar {

// left, right, top, bottom, left_start_y, left_end_y, right_start_y,
// right_end_y, top_start_x, top_end_x, bottom_start_x, bottom_end_x.
using StrutPartial = std::array<long, 12>;

// The struts that reserve `band` (physical = device pixels) on a root
// window `root_width` wide. A band that does not touch its edge of the root
// (a monitor inside a wider desktop) reserves up to its inner side all the
// same: struts only count from the root's edges.
StrutPartial strut_for_band(BarEdge edge, const Rect& band, long root_width);

// The proposed rectangle narrowed by other bars' struts on the same edge
// whose vertical span meets it.
Rect free_rect(BarEdge edge, const Rect& proposed, const std::vector<StrutPartial>& others, long root_width);

}  // namespace tavix::appbar
