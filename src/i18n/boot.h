// The language and theme as the pages ask for them, and the run-time switch.
#pragma once

#include <string>

#include "core/ui_state.h"

namespace tavix::platform {
class Shell;
}

namespace tavix {

// The answer of the page command `i18n_boot`, compact JSON with its keys in
// the order lang, theme, dict: {"lang":"en"|"zh","theme":"dark"|"light",
// "dict":{...}}; dict is the whole dictionary when English, else {}.
// Uses the program's language, never a thread's override. Never fails.
std::string i18n_boot(const UiState& ui);

// The script that switches a page to the program's current language.
std::string apply_lang_script(const UiState& ui);

// Tells every open page window the program's current language, from any
// thread (the windows hear it on the main thread). A failed evaluation is
// ignored: the pages' storage event carries the switch too.
void apply_lang(platform::Shell* shell, const UiState& ui);

}  // namespace tavix
