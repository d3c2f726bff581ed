// Where a shown panel goes: its size for the preferences, its rectangle on
// the dock's monitor by width mode, the card beside the dock strip, the
// user's remembered drag applied and clamped, and a drag turned back into a
// panelPos entry. Rectangles are physical pixels of the virtual screen;
// sizes and offsets kept in preferences are logical pixels.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/dock.h"
#include "records/prefs.h"
#include "panel_layout/panel_norm.h"
#include "panel_layout/panel_table.h"

namespace tavix::panel_layout {

// The integer nearest to v, halves away from zero; saturated at the 32-bit
// limits; NaN gives 0.
int32_t nearest(double v);

// What the placement knows of the dock's monitor (each part may be missing).
struct DockGeometry {
  std::optional<Rect> monitor;  // the dock monitor's full rectangle
  std::optional<Rect> work;     // its work area (leaves out the strip)
  std::optional<Rect> strip;    // the band the strip reserves
  DockEdge edge = DockEdge::Right;
};

struct PanelLayout {
  double width = 0;  // logical pixels
  double height = 0;
  double dx = 0;     // the saved drag offset, logical pixels
  double dy = 0;
  SearchWidth width_mode = SearchWidth::Full;
};

// Size, width mode and saved offset of a panel for these preferences.
PanelLayout panel_layout(const PanelSpec& spec, const AppPrefs& prefs);

// An offset actually applied, physical pixels.
struct Offset {
  int32_t dx = 0;
  int32_t dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

struct Placed {
  Rect rect;
  Offset applied;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// The rectangle shifted by the logical offset (dx, dy) × scale and clamped
// into the monitor (vertically into a sane work area; horizontally into the
// work area when clamp_to_work). Both 0: unchanged. No monitor: none.
std::optional<Placed> apply_panel_offset(const DockGeometry& g, const Rect& r, double dx, double dy, double scale,
                                         bool clamp_to_work);

// The rectangle of a panel on the dock's monitor for its layout and width
// mode, with the saved offset applied; none when nothing is to be moved.
std::optional<Placed> panel_rect_on_monitor(const DockGeometry& g, const PanelLayout& layout, double scale);

// The card beside the dock strip. size: the window's outer size (physical)
// when it has one, else the given logical size used as pixels. With an
// anchor (CSS pixels of the dock page) the card's centre goes to
// dock_top + nearest(anchor × dpr), else it is centred vertically. None
// when the strip or the work area is unknown (nothing is moved); an error
// "no monitor snapshot" when the offset cannot be applied.
struct AdjacentRequest {
  int32_t width = 0;  // physical
  int32_t height = 0;
  std::optional<double> anchor;
  double dpr = 1.0;
  std::optional<int32_t> dock_top;  // the dock window's outer top; strip top when none
  double dx = 0, dy = 0;            // logical offset
  double scale = 1.0;               // the window's scale factor
};
struct AdjacentResult {
  std::optional<Placed> placed;  // none: nothing is moved, offset (0, 0)
  std::string error;             // "no monitor snapshot"
};
AdjacentResult adjacent_dock_rect(const DockGeometry& g, const AdjacentRequest& req);

// A drag since the last placement as a logical offset from the computed
// place: placed_at is where the placement put the window, applied the offset
// it applied, now where the window is.
struct Point {
  int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
std::pair<int64_t, int64_t> dragged_offset(Point placed_at, Offset applied, Point now, double scale);

// panelPos with the label's entries replaced by (dx, dy) (removed when both
// are 0), each clamped to ±16384, in canonical form.
std::string panel_pos_with(std::string_view panel_pos, std::string_view label, int64_t dx, int64_t dy);

// The window frame: how much the outer size exceeds the inner size, each
// part in 0..64.
std::pair<int32_t, int32_t> frame_excess(int32_t outer_w, int32_t outer_h, int32_t inner_w, int32_t inner_h);

}  // namespace tavix::panel_layout
