// Whether the desktop's theme is light, from what a Linux desktop says about
// it: the freedesktop colour-scheme setting ("prefer-dark", "prefer-light",
// "default"), the toolkit theme's name, and the toolkit's prefer-dark flag.
// Start-up and every theme change decide through this one rule, so the two
// never disagree.
//
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tavix::platform {

// An explicit colour scheme wins. Without one ("default", or a desktop that
// has no such setting), a theme name containing "dark" in any letter case is
// dark; then the prefer-dark flag decides.
bool theme_is_light(std::optional<std::string_view> color_scheme, std::string_view theme_name, bool prefer_dark);

}  // namespace tavix::platform
