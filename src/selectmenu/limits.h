// The select menu's numbers: the stack's layout in device-independent
// pixels (1/96 inch), the drag thresholds, the waits and the text limits.
// The page (ui/selectmenu.js) lays the stack out with the same layout
// numbers.
#pragma once

#include <cstdint>

namespace tavix::selectmenu {

inline constexpr int kPadDip = 10;      // inner padding, top and bottom
inline constexpr int kHeadDip = 30;     // header row
inline constexpr int kCardDip = 56;     // one card
inline constexpr int kGapDip = 8;       // after the header and between cards
inline constexpr int kWidthDip = 300;
inline constexpr int kMaxVisibleCards = 6;
inline constexpr int kMarginDip = 8;    // from the dock side; extra clearance off the selection
inline constexpr int kAvoidDip = 12;    // clearance kept around the selection

inline constexpr std::uint32_t kMinTimeoutMs = 1000;
inline constexpr std::uint32_t kMaxTimeoutMs = 10000;
inline constexpr int kDragMinPx = 4;            // more than this on either axis is a drag
inline constexpr std::uint32_t kDragMinMs = 80;  // and it lasts at least this long
inline constexpr std::uint32_t kSwallowUpMs = 1500;
inline constexpr int kSettleMs = 25;            // the target finishes its selection
inline constexpr int kSelectionWaitMs = 900;    // each answer of the selection readers
inline constexpr int kSelectionMaxChars = 256;  // kept, and asked per range
inline constexpr std::size_t kPatternSizeLimit = 1048576;  // compiled size of a card pattern

// 50 + 64 n for n cards (clamped to 1..6): 114 for one, 434 for six.
constexpr int height_dip(int cards) {
  int n = cards < 1 ? 1 : (cards > kMaxVisibleCards ? kMaxVisibleCards : cards);
  return 2 * kPadDip + kHeadDip + n * (kCardDip + kGapDip);
}

// round(dip × dpi / 96), halves away from zero.
constexpr int dip_px(int dip, std::uint32_t dpi) {
  long long num = static_cast<long long>(dip) * dpi;
  long long q = (num >= 0 ? num + 48 : num - 48) / 96;
  return static_cast<int>(q);
}

}  // namespace tavix::selectmenu
