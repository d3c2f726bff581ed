#include "i18n/theme.h"

namespace tavix {

uint8_t theme_pref_from(std::string_view theme) {
  if (theme == "dark") return 0;
  if (theme == "light") return 1;
  return 2;
}

const char* resolved_theme() {
  switch (THEME_PREF.load(std::memory_order_relaxed)) {
    case 0:
      return "dark";
    case 1:
      return "light";
    default:
      return SYSTEM_LIGHT.load(std::memory_order_relaxed) ? "light" : "dark";
  }
}

}  // namespace tavix
