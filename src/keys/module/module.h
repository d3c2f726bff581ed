// The key features' page commands (set_hotkey_capture, get_hotkey,
// set_hotkey, set_input_state, set_long_press_capture, set_edge_hotkey_capture),
// their starts, exit
// steps and preference apply steps, and the deps the program builds them on.
//
// Threads: installed once on the main thread; every row runs there.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "kernel/wiring.h"
#include "keys/keys.h"
#include "platform/desktop.h"

namespace tavix::panels {
class Panels;
}

namespace tavix::keys {

// The deps on the program's desktop: its grabs, input and accessibility
// ports, its monitor snapshot, and the panels' toggles.
KeysDeps program_keys_deps(platform::Desktop& desktop, panels::Panels* panels, std::filesystem::path config,
                           Clock* clock);

// set_hotkey's body: counts the save first, stores the chord (canonical, or
// "off"), registers it, writes the preferences and broadcasts them. The
// answer is the registration's bare failure text, or the write's error.
Status save_hotkey_chord(const kernel::AppHandle& app, Keys& keys, std::string_view text, Slot slot);

// `test_rows`: also the rows only the end-to-end tests call (the program
// adds them when TAVIX_E2E is "1").
void install(kernel::Wiring& w, Keys& keys, bool test_rows = false);

}  // namespace tavix::keys
