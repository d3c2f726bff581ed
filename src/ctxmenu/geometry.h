// The menu window's size and place: the height for a number of rows, and
// the physical rectangle beside the pointer on the pointer's monitor.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "records/dock.h"

namespace tavix::ctxmenu {

inline constexpr int kCtxW = 260;
inline constexpr int kCtxRowH = 32;
inline constexpr int kCtxRowGap = 4;
inline constexpr int kCtxStripH = 38;
inline constexpr int kCtxPad = 12;  // 6 above and 6 below
inline constexpr int kOffsetX = 8, kOffsetY = 6;

// 12 + 32 n + 4 (n - 1) logical pixels (at least one row), plus the strip.
int rows_h(std::size_t rows, bool strip);

struct Placed {
  std::int32_t left = 0, top = 0, width = 0, height = 0;  // physical pixels
};

// The menu of `height` logical pixels at `dpi` for a pointer at (x, y):
// 8 right of and 6 below it, flipped left of the pointer at the monitor's
// right edge, moved up to end at its bottom edge, kept inside from the left
// and top. Without a monitor, just beside the pointer.
Placed ctx_menu_geometry(std::int32_t x, std::int32_t y, int height, std::uint32_t dpi,
                         const std::optional<tavix::Rect>& monitor);

}  // namespace tavix::ctxmenu
