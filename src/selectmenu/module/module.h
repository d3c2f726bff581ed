// The select menu's page commands (select_payload, select_close,
// select_run), its start, its exit step, the settings re-read on every
// save of the preferences, and the close request of its window.
//
// Threads: installed once on the main thread. select_payload runs there;
// select_close and select_run on the asynchronous runtime.
#pragma once

#include <filesystem>
#include <optional>

#include "kernel/wiring.h"
#include "selectmenu/actions.h"
#include "selectmenu/select_menu.h"
#include "selectmenu/select_program.h"

namespace tavix::selectmenu {

// The plug-in folder: "textactions" in the configuration folder.
std::filesystem::path text_actions_dir(const std::filesystem::path& config);

void install(kernel::Wiring& w, SelectProgram& select);

}  // namespace tavix::selectmenu
