#include "i18n/boot.h"

#include "i18n/dictionary.h"
#include "i18n/i18n.h"
#include "i18n/theme.h"
#include "platform/page_hooks.h"

namespace tavix {

std::string i18n_boot() {
  const bool en = IS_ENGLISH.load(std::memory_order_relaxed);
  std::string out = "{\"lang\":\"";
  out += en ? "en" : "zh";
  out += "\",\"theme\":\"";
  out += resolved_theme();
  out += "\",\"dict\":";
  out += en ? i18n::dictionary_json() : std::string("{}");
  out += '}';
  return out;
}

std::string apply_lang_script() {
  return std::string("window.__applyLang && window.__applyLang(\"") +
         (IS_ENGLISH.load(std::memory_order_relaxed) ? "en" : "zh") + "\");";
}

void apply_lang(platform::Shell* shell) {
  // A lost switch is caught by the pages' storage event.
  platform::push_page_hook(shell, platform::HookPush::Language, apply_lang_script());
}

}  // namespace tavix
