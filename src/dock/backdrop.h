// The look behind the dock and the panels: light or dark (the theme
// preference and the system's theme), and the tint and kind of the backdrop
// the dock gets. The dock's tint thins out with "dockTransparency"; its
// blur follows "dockBlur". The panels' fixed tints are rows of the panel
// table (panel_layout/panel_table.h).
//
// Threads: the theme bytes are written on the main thread and read from any
// thread without a lock (a reader may see the value just before a change;
// the next trigger corrects it). Everything else is pure.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/prefs.h"

namespace tavix::dock {

// Theme preference: dark 0, light 1, system 2.
std::uint8_t theme_pref_from_word(std::string_view theme);

class ThemeState {
 public:
  void set_pref(std::uint8_t p) { pref_.store(p, std::memory_order_relaxed); }
  void set_system_light(bool light) { system_light_.store(light, std::memory_order_relaxed); }
  std::uint8_t pref() const { return pref_.load(std::memory_order_relaxed); }
  bool system_light() const { return system_light_.load(std::memory_order_relaxed); }
  // Light when the preference is light, or system and the system is light.
  bool effective_light() const;

 private:
  std::atomic<std::uint8_t> pref_{2};
  std::atomic<bool> system_light_{false};
};

struct Backdrop {
  std::uint32_t light_tint = 0;  // alpha in the top byte
  std::uint32_t dark_tint = 0;
  bool clear = false;            // a plain veil instead of the blur
  bool settle = false;           // applied again 500 ms later

  // The dock's row, from "dockTransparency" and "dockBlur".
  static Backdrop for_dock(const AppPrefs& p);
  std::uint32_t tint(bool light) const { return light ? light_tint : dark_tint; }
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

// "0x" and eight upper-case hexadecimal digits.
std::string tint_hex(std::uint32_t tint);

}  // namespace tavix::dock
