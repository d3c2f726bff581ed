/*
 * Gives a page its language, theme and dictionary as JSON, and pushes later language switches to
 * the open windows. The JSON is joined by hand, since its words are fixed and dictionary_json() is
 * already serialised.
 */
#include "i18n/boot.h"

#include "i18n/dictionary.h"
#include "i18n/theme.h"
#include "platform/page_hooks.h"

namespace tavix {

std::string i18n_boot(const UiState& ui) {
  // Read once, so lang and dict agree even if another thread switches meanwhile.
  const bool en = ui.english.load(std::memory_order_relaxed);
  std::string out = "{\"lang\":\"";
  out += en ? "en" : "zh";
  out += "\",\"theme\":\"";
  out += resolved_theme(ui);
  out += "\",\"dict\":";
  out += en ? i18n::dictionary_json() : std::string("{}");
  out += '}';
  return out;
}

std::string apply_lang_script(const UiState& ui) {
  // The guard makes the script do nothing in a page without __applyLang.
  return std::string("window.__applyLang && window.__applyLang(\"") +
         (ui.english.load(std::memory_order_relaxed) ? "en" : "zh") + "\");";
}

void apply_lang(platform::Shell* shell, const UiState& ui) {
  // A lost switch is caught by the pages' storage event.
  platform::push_page_hook(shell, platform::HookPush::Language, apply_lang_script(ui));
}

}  // namespace tavix
