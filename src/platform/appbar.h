// The application bar: a band along one edge of a monitor that the desktop
// keeps free of other programs' maximised windows. The dock asks for a
// position against the bars already there, sets its band, and removes it
// again. X11 implements it with a dock-type window's struts
// (platform/gtk/desktop_x11.cpp); tests use FakeAppBar.
//
// Changes of the reserved areas (another bar moved, the work area changed,
// a program went full screen) arrive as dock events (dock/messages.h), sent
// by the implementation to whatever the dock registered.
//
// Threads: main thread only, like the windows the bar belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/dock.h"

namespace tavix::appbar {

// Numbered as the desktop shell numbers bar edges.
enum class BarEdge : std::uint32_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };

inline BarEdge bar_edge(DockEdge e) { return e == DockEdge::Left ? BarEdge::Left : BarEdge::Right; }

// A band and the edge it stands on (physical pixels, virtual-screen coordinates).
struct BarPos {
  BarEdge edge = BarEdge::Right;
  Rect rect;
  friend bool operator==(const BarPos&, const BarPos&) = default;
};

class AppBar {
 public:
  virtual ~AppBar() = default;

  // Registers the window `label` as a bar on edge; false when refused.
  virtual bool add(const std::string& label, BarEdge edge) = 0;
  // Gives the band up; the desktop may use the space again.
  virtual void remove(BarEdge edge) = 0;
  // The part of `proposed` that the bars already on that edge leave free,
  // with the edge the bar would get; none when the desktop does not answer.
  virtual std::optional<BarPos> query_pos(BarEdge edge, const Rect& proposed) = 0;
  // Reserves `band`; gives the band actually reserved, none when refused.
  virtual std::optional<Rect> set_pos(BarEdge edge, const Rect& band) = 0;
  // Where the desktop's task bars and panels stand (the dock's own band
  // aside); none when the desktop does not answer. A desktop may have
  // several (X11 panels at the top and the bottom) or none.
  virtual std::optional<std::vector<BarPos>> taskbars() = 0;
};

}  // namespace tavix::appbar
