// Opening the system's terminal emulator in a folder (the context menu's
// "open a terminal here"). Main thread or any.
#pragma once

#include <string_view>

#include "core/result.h"

namespace tavix::reveal {

// Starts the first terminal emulator found (Debian's alternative first) in
// `path`, with an argument vector and no shell, and does not wait for it. A
// folder that is not there, or no terminal that starts, is an error, logged
// under "[ctx]".
Status open_terminal_in(std::string_view path);

}  // namespace tavix::reveal
