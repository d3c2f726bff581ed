// The seven panels as one table: label, title, page, size rule, backdrop
// tints, the hook that runs before a panel is shown, where it is placed and
// its width mode; and the lookups on it. Pure data, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavix::panel_layout {

// How a panel is sized: its own fixed size, or one that follows a
// preference (filePreview for the file search, notebookRail for the notebook).
enum class DipKind : uint8_t { Fixed, FileSearch, Notebook };
struct Dip {
  DipKind kind = DipKind::Fixed;
  double width = 0;   // Fixed: logical pixels
  double height = 0;
};

// What runs just before a panel is shown (with the program still in front).
enum class OnShow : uint8_t { None, RememberPasteTarget };

// A width_mode of 255 takes the mode from the searchWidth preference.
inline constexpr uint8_t kWidthFromPrefs = 255;

struct PanelSpec {
  Dip dip;
  std::string_view label;
  std::string_view title;  // passed through tr() when the window is built
  std::string_view page;
  uint32_t light_tint = 0;  // 0xAARRGGBB
  uint32_t dark_tint = 0;
  OnShow on_show = OnShow::None;
  bool beside_dock = false;  // a card beside the strip at the clicked button
  uint8_t width_mode = 5;    // a SearchWidth value, or kWidthFromPrefs
};

// In panel order.
inline constexpr std::array<PanelSpec, 7> kPanels = {{
    {{DipKind::Fixed, 720, 620}, "search", "搜索", "search.html", 0x73FFFFFF, 0x8016181B, OnShow::None, false, kWidthFromPrefs},
    {{DipKind::Fixed, 560, 620}, "clipboard", "剪贴板", "clipboard.html", 0x80FFFFFF, 0x8C16181B, OnShow::RememberPasteTarget, false, 5},
    {{DipKind::FileSearch, 0, 0}, "filesearch", "文件搜索", "filesearch.html", 0x73FFFFFF, 0x8016181B, OnShow::None, false, 5},
    {{DipKind::Notebook, 0, 0}, "notebook", "笔记本", "notebook.html", 0x73FFFFFF, 0x8016181B, OnShow::None, false, 5},
    {{DipKind::Fixed, 820, 620}, "vault", "密码", "vault.html", 0x73FFFFFF, 0x8016181B, OnShow::None, false, 5},
    {{DipKind::Fixed, 320, 240}, "media", "媒体", "media.html", 0x73FFFFFF, 0x8016181B, OnShow::None, true, 5},
    {{DipKind::Fixed, 1120, 720}, "medialib", "媒体库", "medialib.html", 0x73FFFFFF, 0x8016181B, OnShow::None, false, 5},
}};

inline constexpr const PanelSpec& kSearchPanel = kPanels[0];
inline constexpr const PanelSpec& kClipPanel = kPanels[1];
inline constexpr const PanelSpec& kNotebookPanel = kPanels[3];

// The panels built hidden shortly after start-up (all but the media library).
inline constexpr std::array<std::string_view, 6> kPrebuiltPanels = {"search",   "clipboard", "filesearch",
                                                                    "notebook", "vault",     "media"};

// The program's windows that never become the target of a paste, in the
// order they are tested.
inline constexpr std::array<std::string_view, 6> kOwnPasteWindows = {"dock",       "search",   "clipboard",
                                                                     "filesearch", "notebook", "dockmenu"};

// The panel row of a label (exact, case-sensitive); nullptr for any other text.
const PanelSpec* panel_spec_for(std::string_view label);

// The six other labels in panel order; empty for a label outside the table.
std::vector<std::string_view> other_panels(std::string_view label);

}  // namespace tavix::panel_layout
