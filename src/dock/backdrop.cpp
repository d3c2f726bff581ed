/*
 * Reduces the theme and dock preferences to plain values: a light flag and two tints with the
 * alpha on top.
 */
#include "dock/backdrop.h"

#include <cstdio>

namespace tavix::dock {

std::uint8_t theme_pref_from_word(std::string_view theme) {
  if (theme == "dark") return 0;
  if (theme == "light") return 1;
  return 2;
}

bool ThemeState::effective_light() const {
  std::uint8_t p = pref();
  return p == 1 || (p == 2 && system_light());
}

Backdrop Backdrop::for_dock(const AppPrefs& p) {
  // Capped first, as the unsigned subtraction would wrap. Adding 50 rounds: transparency 30 gives
  // c = 70, light alpha 10760 / 100 = 107.
  std::uint32_t c = p.dockTransparency > 100 ? 0 : 100 - p.dockTransparency;
  std::uint32_t light_alpha = (153 * c + 50) / 100;
  std::uint32_t dark_alpha = (184 * c + 50) / 100;
  Backdrop b;
  b.light_tint = (light_alpha << 24) | 0xFFFFFFu;
  b.dark_tint = (dark_alpha << 24) | 0x16181Bu;
  b.clear = p.dockTransparency >= 100 || !p.dockBlur;
  b.settle = true;
  return b;
}

std::string tint_hex(std::uint32_t tint) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", tint);
  return buf;
}

}  // namespace tavix::dock
