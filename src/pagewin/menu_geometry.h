// The dock menu's size and place: 200 logical pixels wide, 32 per row plus
// the page's padding (or, for the screen chooser, two rows per monitor, the
// 下载 row and the divider), opened 8 px right of and 6 px below the
// pointer, turned to the pointer's left when it would leave the monitor's
// right edge, pushed up to the monitor's bottom, then kept inside the
// monitor. Physical pixels throughout, except the logical height.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "records/dock.h"

namespace tavix::pagewin {

inline constexpr double kMenuWidth = 200;
inline constexpr double kMenuRowHeight = 32;
inline constexpr double kMenuPadding = 12;   // 6 above and 6 below the rows
inline constexpr double kChooserExtra = 21;  // the padding and the 9 px divider
inline constexpr std::int32_t kPointerDx = 8;
inline constexpr std::int32_t kPointerDy = 6;

// The logical height for these rows; no rows: the chooser for this many
// monitors.
double menu_logical_height(std::size_t rows, std::size_t monitors);

struct MenuBox {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const MenuBox&, const MenuBox&) = default;
};

// monitor: the full rectangle of the monitor nearest the point (none: the
// pointer offset, unclamped); dpi: that monitor's (0 counts as 96).
MenuBox menu_box(std::int32_t px, std::int32_t py, double logical_height, const std::optional<Rect>& monitor,
                 std::uint32_t dpi);

// A coordinate the desktop reported, as a 32-bit integer (saturated; NaN 0).
std::int32_t saturate_coord(double v);

}  // namespace tavix::pagewin
