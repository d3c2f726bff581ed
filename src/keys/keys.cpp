/*
 * Builds the key features from one set of dependencies and handles what crosses them: the order of
 * stopping, the selection query for the search panel, and the recorders that take the panel
 * hotkeys away until they end.
 */
#include "keys/keys.h"

#include "prefs/prefs_file.h"

namespace tavix::keys {
namespace {

HotkeyDeps hotkey_deps(const KeysDeps& d) {
  HotkeyDeps h;
  h.grabs = d.grabs;
  h.shell = d.shell;
  h.load_prefs = [dir = d.config] { return prefs::load_prefs(dir); };
  h.toggle = d.toggle;
  h.on_owner_thread = d.on_owner_thread;
  h.stamp_presses = d.stamp_hotkey_presses;
  return h;
}

}  // namespace

// text_field is declared ahead of long_press and sampler, so it is built before they take it and
// destroyed after them.
Keys::Keys(KeysDeps deps)
    : hotkeys(hotkey_deps(deps)),
      edge(EdgeDeps{deps.input, deps.monitors, deps.clock}),
      long_press(LongPressDeps{deps.input, deps.clock, &text_field}),
      sampler(deps.a11y, text_field),
      config_(deps.config),
      input_(deps.input) {}

void Keys::stop_threads() {
  sampler.stop();
  (void)long_press.stop_and_wait();
  (void)edge.stop_and_wait();
  hotkeys.stop();
}

AppPrefs Keys::load_prefs() const { return prefs::load_prefs(config_); }

std::optional<std::string> Keys::selection_for_search() {
  if (input_) {
    auto s = input_->open();
    if (s.ok() && (*s)->foreground() == platform::Foreground::Own) return std::nullopt;
  }
  auto reply = sampler.query(0, 0, 0, 4000);
  if (!reply || reply->wait_for(std::chrono::milliseconds(kSelectionWait)) != std::future_status::ready)
    return std::nullopt;
  // A promise dropped without an answer makes get() throw future_error; that counts as no
  // selection, like a timeout.
  try {
    return reply->get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void Keys::set_edge_capture(bool on) {
  edge_capture_.exchange(on);
  if (on)
    hotkeys.unregister_all();
  else
    hotkeys.register_from_prefs();
}

bool Keys::end_captures() {
  const bool edge_was_on = edge_capture_.exchange(false);
  long_press.set_input_state(false);
  // Read before the next line clears it, since the answer decides whether the hotkeys need
  // registering again.
  bool lp = long_press.capture();
  long_press.set_capture(false);
  if (hotkeys.end_capture()) return true;  // re-registered already
  // Either recorder released every grab when it was armed.
  if (!lp && !edge_was_on) return false;
  hotkeys.register_from_prefs();
  return true;
}

}  // namespace tavix::keys
