#include "i18n/lang.h"

#include <cstdlib>

#include "i18n/i18n.h"

namespace tavix {

std::string system_ui_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

bool locale_is_chinese(std::string_view locale) {
  size_t end = locale.find_first_of("_.@");
  return locale.substr(0, end) == "zh";
}

bool english_for_pref(std::string_view lang, std::string_view locale) {
  if (lang == "zh") return false;
  if (lang == "en") return true;
  return !locale_is_chinese(locale);
}

bool set_language_from_pref(std::string_view lang) {
  bool en = english_for_pref(lang, system_ui_locale());
  return IS_ENGLISH.exchange(en) != en;
}

}  // namespace tavix
