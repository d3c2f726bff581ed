#include "platform/system_theme.h"

#include <string>

namespace tavix::platform {

bool theme_is_light(std::optional<std::string_view> color_scheme, std::string_view theme_name, bool prefer_dark) {
  if (color_scheme == "prefer-dark") return false;
  if (color_scheme == "prefer-light") return true;
  // ASCII letters only: theme names are ASCII, and the locale must not matter.
  std::string name(theme_name);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.find("dark") != std::string::npos) return false;
  return !prefer_dark;
}

}  // namespace tavix::platform
