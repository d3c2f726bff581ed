// Choosing the interface language from the preference `lang` and the user's
// locale. The user's UI language comes from the POSIX locale variables
// (LC_ALL, then LC_MESSAGES, then LANG), which the program reads at start;
// every Chinese locale counts as Chinese, whatever its region or script.
#pragma once

#include <string>
#include <string_view>

#include "core/env.h"
#include "core/ui_state.h"

namespace tavix {

// The locale name that decides the messages' language ("" when none is set),
// from the variables `env` gives.
std::string system_ui_locale(const EnvLookup& env);

// True when the locale's language part (before "_", ".", "@") is "zh".
bool locale_is_chinese(std::string_view locale);

// English for the preference: "zh" no, "en" yes, anything else ("system",
// "", "ZH", "english") follows the locale: English unless it is Chinese.
bool english_for_pref(std::string_view lang, std::string_view locale);

// Sets the program's language from the preference and its user's locale;
// returns true when it changed (the caller then runs apply_lang).
bool set_language_from_pref(UiState& ui, std::string_view lang);

}  // namespace tavix
