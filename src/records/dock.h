// Where things are on the screen: the dock's edge and monitor
// (settings.json), the remembered geometry of site windows
// (window_state.json), and the small enumerations that commands take.
//
// Codecs (records/codec.h): DockSettings, SavedGeom, WindowStates (the whole
// window_state.json object; a repeated key keeps its last value), DockEdge,
// Side, Slot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/codec.h"

namespace tavix {

// Each enumeration is written and read as its lower-case word.
enum class DockEdge { Right, Left };                        // "right", "left"
enum class Side { Left, Right };                            // "left", "right"
enum class Slot { Search, Clip, Files, Notebook, Vault };  // "search", … "vault"

std::string_view to_word(DockEdge e);
std::string_view to_word(Side s);
std::string_view to_word(Slot s);

// A rectangle in physical pixels of the virtual screen.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct DockSettings {
  DockEdge edge = DockEdge::Right;  // required on reading
  std::uint64_t monitor = 0;
  // left, top, right, bottom of the monitor when it was chosen
  std::optional<std::array<std::int32_t, 4>> monitor_bounds;
  friend bool operator==(const DockSettings&, const DockSettings&) = default;
};

struct SavedGeom {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string preset = "large";
  bool maximized = false;
  friend bool operator==(const SavedGeom&, const SavedGeom&) = default;
};

// window_state.json: window key ("item:<id>" or a normalised address) to its
// geometry. Written in the map's order, which nothing relies on.
using WindowStates = std::map<std::string, SavedGeom>;

// The dock bar's diagnostic texts: "Right" / "Left", and
// "RECT { left: -1920, top: 0, right: 0, bottom: 1080 }".
std::string fmt_dock_edge(DockEdge e);
std::string fmt_rect(const Rect& r);

// Global hotkey identifier of a panel slot (3356 + slot number).
inline int slot_hotkey_id(Slot s) { return 3356 + static_cast<int>(s); }

}  // namespace tavix
