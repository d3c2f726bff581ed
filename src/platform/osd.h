// The edge wheel's on-screen card as the desktop gives it: two windows that
// never take the focus, the card (clicks pass through it) and the media
// button strip over its lower part (only its round buttons take clicks),
// each shown from premultiplied 32-bit pixels (0xAARRGGBB in a native
// 32-bit word), and a text drawer for the card's title and percentage.
// src/platform/gtk implements it on X11; tests use platform/fake_osd.h.
//
// Threads: one OsdDisplay belongs to the thread that made it (the volume
// thread "dock-edge-run"): every call, its descriptor and its events are
// that thread's. The factory that makes it is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/dock.h"

namespace tavix::platform {

enum class OsdWindow { Card, Strip };

struct OsdPoint {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const OsdPoint&, const OsdPoint&) = default;
};

// What the pointer does over the strip, in the strip's own pixels.
struct OsdInput {
  enum class Kind { Move, Press, Release, Leave } kind = Kind::Move;
  std::int32_t x = 0, y = 0;
};

// One line of text in a box of the card's pixels, aligned to the box's
// bottom; at the box's left, or its right when `right`.
struct OsdText {
  std::string text;
  std::int32_t pixel_height = 15;  // the font's character height in pixels
  int weight = 400;
  std::uint8_t r = 0, g = 0, b = 0;
  tavix::Rect box;
  bool right = false;
};

// Pixels as the windows take them: premultiplied, row-major, no padding.
struct OsdImage {
  std::int32_t width = 0, height = 0;
  const std::uint32_t* argb = nullptr;
};

class OsdDisplay {
 public:
  virtual ~OsdDisplay() = default;

  // Makes both windows, hidden. An error means nothing was made; a strip
  // that could not be made is reported in strip_error with the card made.
  // Each window's id (never 0) comes back through card_id()/strip_id().
  virtual Status create(std::string& strip_error) = 0;
  // Destroys the strip, then the card; failures are ignored.
  virtual void destroy() = 0;
  virtual std::uint64_t card_id() const = 0;   // 0: none
  virtual std::uint64_t strip_id() const = 0;  // 0: none

  // The pixels density the card is drawn for (96 is one pixel a DIP).
  virtual std::uint32_t dpi() = 0;
  // Draws text onto opaque pixels (0xFFRRGGBB words) before their alpha is
  // worked out.
  virtual void draw_text(std::uint32_t* argb, std::int32_t width, std::int32_t height, const OsdText& t) = 0;
  // New pixels (and size) for a window, moved to `at` (the window's top
  // left on the screen) when given.
  virtual Status put(OsdWindow w, const OsdImage& img, std::optional<OsdPoint> at) = 0;
  // Shown on top of every other window without taking the focus.
  virtual void show(OsdWindow w) = 0;
  virtual void hide(OsdWindow w) = 0;

  virtual std::optional<tavix::Rect> window_rect(OsdWindow w) = 0;
  virtual std::optional<OsdPoint> pointer() = 0;

  // A descriptor that becomes readable when events may be waiting (-1:
  // none), and the strip's events waiting now (empty when none are).
  virtual int fd() const = 0;
  virtual std::vector<OsdInput> events() = 0;
};

// Makes a display for the calling thread; null when the desktop has none.
using OsdFactory = std::function<std::unique_ptr<OsdDisplay>()>;

}  // namespace tavix::platform
