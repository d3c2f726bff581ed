// The clipboard history's page commands that read or change the history
// (list, state, pin, delete, clear, thumbnails, image preview, the editor's
// and the notes' targets), and the once-only load of the history among the
// feature starts. The rows capture the program's ClipHistory, which must
// outlive the program's table and threads.
#pragma once

#include <functional>

#include "kernel/wiring.h"

namespace tavix::clipboard {

class ClipHistory;

// `listen`, when given, starts the clipboard listener right after the load.
void install(kernel::Wiring& w, ClipHistory& history, std::function<void()> listen = {});

}  // namespace tavix::clipboard
