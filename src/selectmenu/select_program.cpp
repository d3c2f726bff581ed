/*
 * Wires the select menu to its surroundings: the constructor takes the caller's ports, fills in
 * the window, the card builder and the action runner from its own members, and hands the result to
 * the SelectMenu it owns.
 */
#include "selectmenu/select_program.h"

#include "selectmenu/cards.h"
#include "websearch/search_url.h"

namespace tavix::selectmenu {

SelectProgram::SelectProgram(SelectProgramDeps deps)
    : config_(deps.config),
      plugins_(deps.config.empty() ? std::nullopt : std::optional(deps.config / "textactions")),
      window_(deps.shell),
      actions_(std::move(deps.actions)) {
  SelectDeps d = std::move(deps.menu);
  d.window = &window_;
  // Copied out because d itself is moved away below; the card callback keeps its own copy.
  auto prefs = d.prefs;
  d.cards = [this, prefs](const std::string& text) {
    CardInputs in;
    // Read once per selection, so a changed engine list shows in the next stack.
    if (prefs) in.engine = websearch::first_engine_field(prefs().searchEngines);
    in.plugins = plugins_.cards(text);
    return build_select_cards(text, std::move(in));
  };
  d.run = [this](const std::string& kind, const std::string& value) {
    return run_select_action(actions_, kind, value);
  };
  menu_ = std::make_unique<SelectMenu>(std::move(d));
}

}  // namespace tavix::selectmenu
