/*
 * Ties the dock and window-geometry records and three enumerations to their JSON form, and makes
 * their words and diagnostic texts. Each Schema lists keys beside members and gives the value a
 * read starts from; the codec lines at the end turn these into readers and writers. WindowStates
 * has no Schema, being a map whose values go through SavedGeom's.
 */
#include "records/dock.h"

#include "records/dock_schema.h"
#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<DockSettings> {
  static constexpr std::string_view name = "DockSettings";
  // A settings text without "edge" fails to read, while a missing "monitor" keeps 0.
  static constexpr auto fields = std::make_tuple(
      field("edge", &DockSettings::edge, kRequired), field("monitor", &DockSettings::monitor),
      field("monitor_bounds", &DockSettings::monitor_bounds));
  static DockSettings base() { return {}; }
};

template <>
struct Schema<SavedGeom> {
  static constexpr std::string_view name = "SavedGeom";
  static constexpr auto fields = std::make_tuple(
      field("x", &SavedGeom::x), field("y", &SavedGeom::y), field("w", &SavedGeom::w),
      field("h", &SavedGeom::h), field("preset", &SavedGeom::preset),
      field("maximized", &SavedGeom::maximized));
  static SavedGeom base() { return {}; }
};

}  // namespace rec

// The enumerator's number is the index, so words must follow the enum's order: DockEdge::Right is
// 0 and gives "right", but Side::Right is 1.
std::string_view to_word(DockEdge e) { return rec::EnumWords<DockEdge>::words[static_cast<std::size_t>(e)]; }
std::string_view to_word(Side s) { return rec::EnumWords<Side>::words[static_cast<std::size_t>(s)]; }
std::string_view to_word(Slot s) { return rec::EnumWords<Slot>::words[static_cast<std::size_t>(s)]; }

std::string fmt_dock_edge(DockEdge e) { return e == DockEdge::Left ? "Left" : "Right"; }

std::string fmt_rect(const Rect& r) {
  return "RECT { left: " + std::to_string(r.left) + ", top: " + std::to_string(r.top) +
         ", right: " + std::to_string(r.right) + ", bottom: " + std::to_string(r.bottom) + " }";
}

TAVIX_RECORD_CODECS(DockSettings)
TAVIX_RECORD_CODECS(SavedGeom)
TAVIX_RECORD_CODECS(WindowStates)
TAVIX_RECORD_CODECS(DockEdge)
TAVIX_RECORD_CODECS(Side)
TAVIX_RECORD_CODECS(Slot)

}  // namespace tavix
