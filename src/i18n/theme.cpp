/*
 * Stores the theme preference as a small code and turns it back into a word; codes other than 0
 * and 1 follow the desktop.
 */
#include "i18n/theme.h"

namespace tavix {

uint8_t theme_pref_from(std::string_view theme) {
  if (theme == "dark") return 0;
  if (theme == "light") return 1;
  return 2;
}

const char* resolved_theme(const UiState& ui) {
  switch (ui.theme_pref.load(std::memory_order_relaxed)) {
    case 0:
      return "dark";
    case 1:
      return "light";
    default:
      return ui.system_light.load(std::memory_order_relaxed) ? "light" : "dark";
  }
}

}  // namespace tavix
