// The theme flags that the pages read at boot. Written without a lock by the
// thread that sets them (start-up, a preference save, the window-event
// listener) and read from anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tavix {

// The stored theme preference: 0 dark, 1 light, 2 follow the system.
inline std::atomic<uint8_t> THEME_PREF{2};
// The desktop's application theme is light.
inline std::atomic<bool> SYSTEM_LIGHT{false};

// The preference text as THEME_PREF stores it: "dark" 0, "light" 1, anything else 2.
uint8_t theme_pref_from(std::string_view theme);

// "dark" or "light" from THEME_PREF and SYSTEM_LIGHT.
const char* resolved_theme();

}  // namespace tavix
