// The clipboard history's desktop ports on GTK/X11: the CLIPBOARD selection
// through GtkClipboard (its "owner-change" signal, from XFixes, reports the
// changes), the paste through XTest on a display connection of each paste's
// own, and file drags out of the program's windows as GTK drags.
//
// Threads: see platform/clipboard.h, paste_input.h and file_drag.h. Built
// on the main thread; the toolkit work of every port runs there.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/file_drag.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/paste_input.h"

namespace tavix::platform::gtk {

std::unique_ptr<ClipboardPort> make_gtk_clipboard(GtkShell& shell);
std::unique_ptr<PasteInput> make_xtest_paste();
std::unique_ptr<FileDragSource> make_gtk_file_drag(GtkShell& shell);

}  // namespace tavix::platform::gtk
