// The panel labels and the canonical forms of the panel preferences
// (searchWidth, pinnedPanels, minimizeOnBlur, panelPos). Pure functions,
// safe from any thread; malformed text never fails, bad parts are dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::panel_layout {

// The seven panel labels in panel order (their rank is the position).
inline constexpr std::array<std::string_view, 7> kPanelLabels = {
    "search", "clipboard", "filesearch", "notebook", "vault", "media", "medialib"};

// Rank of a panel label (exact match), none for any other text.
std::optional<int> panel_rank(std::string_view label);
inline bool is_panel_label(std::string_view label) { return panel_rank(label).has_value(); }

// Width of the search sheet. Full is what anything unknown reads as.
enum class SearchWidth : uint8_t { Quarter = 0, Third = 1, Half = 2, TwoThirds = 3, Full = 4, Panel = 5 };

// Exact keyword match, case-sensitive, no trimming; anything else is Full.
SearchWidth parse_search_width(std::string_view text);
// "quarter", "third", "half", "two-thirds", "full", "panel".
std::string_view search_width_name(SearchWidth w);

// Comma-separated labels: every panel label that occurs (parts trimmed),
// once, in panel order, joined by ",".
std::string normalize_panel_list(std::string_view text);

// One remembered drag offset of a panel, logical pixels.
struct PanelPos {
  std::string label;
  int32_t dx = 0;
  int32_t dy = 0;
  friend bool operator==(const PanelPos&, const PanelPos&) = default;
};

inline constexpr int32_t kMaxPanelOffset = 16384;

// Entries "label:dx,dy" separated by ";": unknown labels, malformed
// numbers, zero offsets and repeats of a label dropped; offsets clamped to
// ±16384; sorted by panel rank.
std::vector<PanelPos> parse_panel_pos(std::string_view text);
// The canonical panelPos text: the parsed entries joined by ";".
std::string normalize_panel_pos(std::string_view text);

}  // namespace tavix::panel_layout
