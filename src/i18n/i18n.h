// Interface language. Every text the program shows is written in Chinese in
// the code; the Chinese text is its own message id, looked up in the English
// dictionary (the same document as the page asset "i18n/en.json") when the
// calling thread's effective language is English: its LANG_OVERRIDE, else
// the language of the program the thread works for (core/ui_state.h), else
// Chinese.
//
// Threads: tr()/tr_fmt() are safe from any thread. LANG_OVERRIDE belongs to
// its own thread. The dictionary is built once, on the first English look-up.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tavix {

// A thread that works for a peer with a language of its own (a phone request,
// a file-search request) sets this; nothing resets it to Unset.
enum class LangOverride : uint8_t { Unset, Chinese, English };
inline thread_local LangOverride LANG_OVERRIDE = LangOverride::Unset;

// LANG_OVERRIDE when set, else the thread's program's language (Chinese
// when the thread works for no program).
bool effective_english();

// The text in the calling thread's language: the English value of the exact
// key `zh` (no trimming or folding), or `zh` itself when Chinese is active or
// the dictionary lacks it.
std::string tr(std::string_view zh);

// tr() and then fills the "{name}" placeholders in one pass over the
// translated template. A value is copied as it is and never scanned again,
// so a value holding "{e}" is not filled by a later pair. A placeholder
// without a pair stays literally; a pair without a placeholder changes nothing.
std::string tr_fmt(std::string_view zh,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> args);

}  // namespace tavix
