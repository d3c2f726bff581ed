// How the desktop draws a program window: backdrop, corners, stacking, and
// whether its theme is light.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::platform {

class WindowLook {
 public:
  virtual ~WindowLook() = default;
  // Gives the window its backdrop; the result number is only logged.
  virtual long apply_backdrop(const std::string& label, bool light, std::uint32_t tint, bool clear) = 0;
  // Rounded or square corners; false when the desktop refused.
  virtual bool set_corners(const std::string& label, bool round) = 0;
  // Whether the desktop's theme for the window is light; none when unknown.
  virtual std::optional<bool> system_light(const std::string& label) = 0;
  // Raises the window above ordinary and kept-above windows.
  virtual void set_topmost(const std::string& label) = 0;
};

}  // namespace tavix::platform
