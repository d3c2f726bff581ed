// Sizes and places of the settings window and the sticky notes, from the
// work area of the dock's monitor (physical pixels) and a scale factor.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/dock.h"

namespace tavix::pagewin {

struct Size {
  double w = 0, h = 0;  // logical pixels
  friend bool operator==(const Size&, const Size&) = default;
};

// A third of the work area's width between 420 and 720, its whole height;
// 380 x 740 without a work area.
Size settings_size(const std::optional<Rect>& work, double scale);

// A note's inner size by the entry's kind; for an image (w x h pixels) the
// picture fitted into half the work area, never enlarged, at least 120 x 90
// (its own size without a work area).
Size note_size(std::string_view kind, std::uint32_t image_w, std::uint32_t image_h, const std::optional<Rect>& work,
               double scale);

struct Point2 {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

// Where the n-th open note goes: 28 px right and down per note from where
// it stands, kept inside the work area. size: its outer size.
Point2 note_cascade(int n, const Rect& work, Point2 at, Point2 size);

// A note's requested size clamped (120 x 90 up to the work area less the
// frame, or 4000 x 3000 without one), and where it must move to stay inside
// the work area (none: it stays).
struct NoteResize {
  std::int32_t w = 0, h = 0;  // logical
  std::optional<Point2> move;
};
NoteResize note_resize_plan(double w, double h, double scale, Point2 frame, const std::optional<Rect>& work,
                            const std::optional<Point2>& at);

}  // namespace tavix::pagewin
