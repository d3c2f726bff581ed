#include "prefs/broadcast.h"

#include "i18n/theme.h"
#include "json/strict.h"
#include "platform/shell.h"

namespace tavix::prefs {

std::string broadcast_script(std::string_view theme_word) {
  std::string s = "window.__themeNow = ";
  json::append_string(s, theme_word);
  s += "; window.__applyPrefs && window.__applyPrefs();";
  return s;
}

void broadcast_prefs(const kernel::AppHandle& app) {
  if (!app.shell) return;
  platform::Shell* shell = app.shell;
  // The theme is the one of the moment of the change, not of the delivery.
  std::string script = broadcast_script(resolved_theme());
  shell->post_to_main([shell, script = std::move(script)] {
    for (std::string_view label : kBroadcastWindows)
      if (shell->has_window(label)) (void)shell->eval(label, script);
  });
}

}  // namespace tavix::prefs
