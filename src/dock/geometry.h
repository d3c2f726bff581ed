// The monitors as the dock sees them, and the arithmetic of the dock band:
// its width at a DPI, the margins of each style, the dock window's rectangle
// inside the band, the trim for a task bar that the work area does not
// account for, fitting a remembered rectangle onto a monitor, and resolving
// the stored placement against the monitors present.
//
// All functions are pure and safe from any thread. Rectangles are physical
// pixels in virtual-screen coordinates; divisions are integer divisions and
// products saturate at the 32-bit limits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/monitors.h"
#include "records/dock.h"

namespace tavix::dock {

// One monitor of a snapshot.
using platform::MonitorSnap;
using platform::primary_first;

enum class DockStyle : std::uint8_t { Card = 0, Flush = 1, Center = 2 };

// "flush" and "center" name their styles; anything else is the card.
DockStyle style_from_pref(std::string_view word);

inline constexpr std::int32_t kBandWidthDip = 76;
inline constexpr std::int32_t kDockMarginDip = 8;

// A monitor reporting less than 97 DPI (or none) is taken as 96.
std::uint32_t effective_dpi(std::uint32_t dpi);
// Device-independent pixels at a DPI, rounded half up: (dpi × dip + 48) div 96.
std::int32_t dip_to_px(std::int64_t dip, std::uint32_t dpi);
std::int32_t band_width(std::uint32_t dpi);                  // W
std::int32_t dock_margin(std::uint32_t dpi, DockStyle style);  // m (0 for flush)
// The centre style's wanted height for a reported content height (DIP);
// none when nothing above 0 was reported.
std::optional<std::int32_t> wanted_height(std::int32_t content_dip, std::uint32_t dpi);

// The whole-height band of width W at the monitor's edge.
Rect strip_rect(const MonitorSnap& mon, DockEdge edge);

// The band shortened by a task bar on the top or bottom edge that overlaps
// it horizontally and reaches into it. `changed` tells whether it did.
struct Trim {
  Rect band;
  bool changed = false;
};
Trim trim_for_taskbar(const Rect& band, std::uint32_t taskbar_edge, const Rect& taskbar);

// The dock window's rectangle (x, y, width, height) inside the band.
struct WindowBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WindowBox&, const WindowBox&) = default;
};
WindowBox dock_window_box(const Rect& band, DockEdge edge, DockStyle style, std::uint32_t dpi,
                          std::optional<std::int32_t> wanted);

// The entry for a dock monitor index: the first one when out of range; none
// when there is no monitor at all.
std::optional<MonitorSnap> pick_monitor(const std::vector<MonitorSnap>& snap, std::uint64_t index);

// A remembered window rectangle fitted onto the monitor it overlaps most;
// none when less than 80 × 24 of it would be visible.
struct XYWH {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const XYWH&, const XYWH&) = default;
};
std::optional<XYWH> monitor_for_rect(const std::vector<MonitorSnap>& snap, std::int32_t x, std::int32_t y,
                                     std::int32_t width, std::int32_t height);

// The stored placement made to name a monitor present now: stored bounds
// win over the stored index; a monitor that is gone gives the first monitor
// at the right edge.
DockSettings resolve_dock_monitor(const std::vector<MonitorSnap>& snap, const DockSettings& stored);

// The record's bounds form of a rect, and back.
std::array<std::int32_t, 4> bounds_of(const Rect& r);

}  // namespace tavix::dock
