// The notes' page commands: the notebook tree, note files, deleting to the
// trash, revealing and opening through the desktop, and saving a selected
// text as a note.
//
// Threads: installed once, before the dispatcher exists. Every row is
// asynchronous and does its file work inline on the worker pool; the
// opener is called on the main thread (posted), its outcome not awaited.
#pragma once

#include <string>

#include "kernel/wiring.h"
#include "platform/opener.h"
#include "platform/trash.h"

namespace tavix::notes {
class NoteSearch;
}

namespace tavix::notes {

// `opener` and `trash` are the desktop's (null: nothing opens, nothing is
// deleted); `codeset` is the legacy code page non-UTF-8 notes are read in.
// `search` is the program's search worker.
void install(kernel::Wiring& w, platform::Opener* opener, platform::Trash* trash, std::string codeset,
             NoteSearch* search);

}  // namespace tavix::notes
