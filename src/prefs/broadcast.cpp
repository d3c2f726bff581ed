#include "prefs/broadcast.h"

#include <iterator>
#include <vector>

#include "platform/page_push.h"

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
  // The theme is the one of the moment of the change, not of the delivery.
  platform::push_to_pages(app.shell, std::vector<std::string>(std::begin(kBroadcastWindows), std::end(kBroadcastWindows)),
                          broadcast_script(resolved_theme(kernel::ui_of(app))));
}

}  // namespace tavix::prefs
