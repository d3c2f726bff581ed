// How the desktop draws a program window: backdrop, corners, stacking,
// hiding it where it stands, and whether its theme is light.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace tavix::platform {

class WindowLook {
 public:
  virtual ~WindowLook() = default;
  // Gives the window its backdrop; the desktop call's result number, which
  // is only logged. None when the desktop has no backdrops to give (it then
  // logs its own line).
  virtual std::optional<long> apply_backdrop(const std::string& label, bool light, std::uint32_t tint,
                                             bool clear) = 0;
  // Rounded or square corners; false when the desktop refused.
  virtual bool set_corners(const std::string& label, bool round) = 0;
  // Whether the desktop's theme for the window is light; none when unknown.
  virtual std::optional<bool> system_light(const std::string& label) = 0;
  // Raises the window above ordinary and kept-above windows.
  virtual void set_topmost(const std::string& label) = 0;
  // Hides the window without taking it off the screen, or shows it again:
  // it stays mapped where it is (so whatever it reserves, such as a bar's
  // band, stays reserved) but draws nothing and lets input through.
  virtual Status hide_in_place(const std::string& label, bool hidden) = 0;
};

}  // namespace tavix::platform
