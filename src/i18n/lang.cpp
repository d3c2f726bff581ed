/*
 * Decides between Chinese and English: an explicit preference wins, and otherwise the language
 * part of the locale does.
 */
#include "i18n/lang.h"

namespace tavix {

std::string system_ui_locale(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

bool locale_is_chinese(std::string_view locale) {
  size_t end = locale.find_first_of("_.@");
  // With no separator `end` is npos and the whole name is compared; "zh_TW.UTF-8" is cut to "zh".
  return locale.substr(0, end) == "zh";
}

bool english_for_pref(std::string_view lang, std::string_view locale) {
  if (lang == "zh") return false;
  if (lang == "en") return true;
  return !locale_is_chinese(locale);
}

bool set_language_from_pref(UiState& ui, std::string_view lang) {
  bool en = english_for_pref(lang, ui.locale);
  return ui.english.exchange(en) != en;
}

}  // namespace tavix
