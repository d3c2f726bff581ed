// Conversions between GDK's types and the shell's own (the one place that
// knows both). Main thread only, like everything in this folder that
// includes the toolkit.
#pragma once

#include <gdk/gdk.h>

#include "platform/shell.h"

namespace tavix::platform::gtk {

inline Rect to_rect(const GdkRectangle& r) { return Rect{r.x, r.y, r.width, r.height}; }

// Logical (GDK) pixels to physical pixels at an integer scale.
inline Rect to_physical(const GdkRectangle& r, int scale) {
  return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

inline GdkWindowTypeHint type_hint(WindowRole role) {
  switch (role) {
    case WindowRole::Dock: return GDK_WINDOW_TYPE_HINT_DOCK;
    case WindowRole::Utility: return GDK_WINDOW_TYPE_HINT_UTILITY;
    case WindowRole::Popup: return GDK_WINDOW_TYPE_HINT_POPUP_MENU;
    case WindowRole::Normal: break;
  }
  return GDK_WINDOW_TYPE_HINT_NORMAL;
}

// The primary monitor's geometry in logical pixels (the first monitor when
// none is marked primary); nullopt without a display.
inline std::optional<Rect> primary_monitor_rect() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  return to_rect(r);
}

}  // namespace tavix::platform::gtk
