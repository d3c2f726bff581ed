// The theme word the pages read, from a program's theme flags
// (core/ui_state.h: the preference and whether the desktop is light).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/ui_state.h"

namespace tavix {

// The preference text as UiState::theme_pref stores it: "dark" 0, "light" 1, anything else 2.
uint8_t theme_pref_from(std::string_view theme);

// "dark" or "light" from the theme preference and the desktop's theme.
const char* resolved_theme(const UiState& ui);

}  // namespace tavix
