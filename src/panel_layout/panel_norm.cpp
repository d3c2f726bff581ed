/*
 * Reads preference text into typed values and writes it back in one canonical form. Both
 * normalizers rebuild their text from what was recognized instead of editing the input, so equal
 * settings give equal strings whatever their order or spacing. The label table decides which names
 * count and how they are sorted.
 */
#include "panel_layout/panel_norm.h"

#include <algorithm>
#include <limits>

#include "text/split.h"
#include "text/trim.h"

namespace tavix::panel_layout {
namespace {

// Indexed by the SearchWidth value in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 6> kWidthNames = {"quarter", "third", "half", "two-thirds", "full", "panel"};

// Optional sign and at least one decimal digit, within a signed 64-bit value.
std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The division rounds toward
    // zero, which for negative numbers is exactly the smallest v that still leaves room for the
    // digit d.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused.
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

int32_t clamp_offset(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kMaxPanelOffset, kMaxPanelOffset)); }

}  // namespace

std::optional<int> panel_rank(std::string_view label) {
  for (size_t i = 0; i < kPanelLabels.size(); ++i)
    if (kPanelLabels[i] == label) return static_cast<int>(i);
  return std::nullopt;
}

SearchWidth parse_search_width(std::string_view text) {
  for (size_t i = 0; i < kWidthNames.size(); ++i)
    if (kWidthNames[i] == text) return static_cast<SearchWidth>(i);
  return SearchWidth::Full;
}

std::string_view search_width_name(SearchWidth w) {
  auto i = static_cast<size_t>(w);
  return i < kWidthNames.size() ? kWidthNames[i] : "full";
}

std::string normalize_panel_list(std::string_view text) {
  // One flag per rank removes repeats and sorts at once: "vault, search,vault" becomes
  // "search,vault".
  std::array<bool, kPanelLabels.size()> present{};
  for (std::string_view part : text::comma_list(text))
    if (auto r = panel_rank(part)) present[static_cast<size_t>(*r)] = true;
  std::string out;
  for (size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    if (!out.empty()) out += ',';
    out += kPanelLabels[i];
  }
  return out;
}

std::vector<PanelPos> parse_panel_pos(std::string_view text) {
  std::vector<PanelPos> out;
  text::for_each_part(text, ';', [&](std::string_view piece) {
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view label = text::trim(piece.substr(0, colon));
    if (!is_panel_label(label)) return;
    std::string_view rest = piece.substr(colon + 1);
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return;
    auto dx = parse_i64(text::trim(rest.substr(0, comma)));
    auto dy = parse_i64(text::trim(rest.substr(comma + 1)));
    if (!dx || !dy) return;
    // A zero entry is dropped before the repeat check, so it does not claim its label:
    // "vault:0,0;vault:5,6" yields 5,6.
    if (*dx == 0 && *dy == 0) return;
    for (const auto& e : out)
      if (e.label == label) return;  // the first entry of a label wins
    out.push_back({std::string(label), clamp_offset(*dx), clamp_offset(*dy)});
  });
  // The dereferences are sound because only labels that passed is_panel_label were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const PanelPos& a, const PanelPos& b) { return *panel_rank(a.label) < *panel_rank(b.label); });
  return out;
}

std::string normalize_panel_pos(std::string_view text) {
  std::string out;
  for (const auto& e : parse_panel_pos(text)) {
    if (!out.empty()) out += ';';
    out += e.label;
    out += ':';
    out += std::to_string(e.dx);
    out += ',';
    out += std::to_string(e.dy);
  }
  return out;
}

}  // namespace tavix::panel_layout
