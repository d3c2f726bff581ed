// Bringing every preference into the range and form the program relies on.
// Runs on every record read from prefs.json and on every record before it is
// written, so no feature sees a value outside these rules. Pure: no file, no
// clock, no system state; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "records/prefs.h"

namespace tavix::prefs {

// The record with every value in range; the two read-only fields of the
// older single-engine form are folded into searchEngines and cleared.
// Sanitising a sanitised record changes nothing.
AppPrefs sanitize_prefs(AppPrefs p);

// serverUrl: trimmed, trailing "/" removed; anything that is not an http(s)
// address, and the old local development address, become the product site.
std::string sanitize_server_url(std::string_view url);

// The edge trigger word: true for "wheel" in any case with blanks around it.
bool is_wheel_trigger(std::string_view trigger);

// A panel hotkey's stored text: the canonical chord when it has a main key,
// else "off".
std::string panel_chord_text(std::string_view text);
// An injected chord's stored text (edges, long press): the canonical chord,
// modifiers only allowed, else "off".
std::string held_chord_text(std::string_view text);

// Whether a folder text names an absolute path on this platform.
bool is_absolute_path(std::string_view path);

}  // namespace tavix::prefs
