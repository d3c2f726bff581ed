// The language and theme as the pages ask for them, and the run-time switch.
#pragma once

#include <string>

namespace tavix::platform {
class Shell;
}

namespace tavix {

// The answer of the page command `i18n_boot`, compact JSON with its keys in
// the order lang, theme, dict: {"lang":"en"|"zh","theme":"dark"|"light",
// "dict":{...}}; dict is the whole dictionary when English, else {}.
// Uses IS_ENGLISH (the main thread never sets an override). Never fails.
std::string i18n_boot();

// The script that switches a page to the current language.
std::string apply_lang_script();

// Tells every open page window the current language, from any thread (the
// windows hear it on the main thread). A failed evaluation is ignored: the
// pages' storage event carries the switch too.
void apply_lang(platform::Shell* shell);

}  // namespace tavix
