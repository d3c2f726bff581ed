// Where the stack goes, in physical pixels: beside the dock, centred in the
// height of the dock monitor's work area, and moved above, below or to the
// far side of the selection when it would cover it. Pure, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "records/dock.h"

namespace tavix::selectmenu {

struct Point {
  std::int32_t x = 0, y = 0;
};

struct Placement {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::uint32_t dpi = 96;
  bool moved = false;  // moved off the selection
};

struct PlaceInput {
  int cards = 1;
  std::optional<Rect> strip;  // the dock strip; none: "没有工具条的位置"
  std::optional<Rect> work;   // the dock monitor's work area; none: "没有工作区"
  // The DPI at a point (asked at the strip's centre); null: 96.
  std::function<std::uint32_t(std::int32_t x, std::int32_t y)> dpi_at;
  DockEdge edge = DockEdge::Right;
  Point press, release;
};

// Errors are the texts above, untranslated (they only reach "[sel]" lines).
Result<Placement> place_stack(const PlaceInput& in);

}  // namespace tavix::selectmenu
