// The input method of the shell's web views: GTK's input module (whichever
// the user's desktop picks: none, XIM, ibus, fcitx), reached through an
// input-method context of our own instead of WebKit's default one.
//
// Why: WebKit's default context hands GTK the view's own GDK window as the
// client window. That window is client-side; GTK's XIM module (which GTK
// picks by itself for a Chinese, Japanese, Korean or Thai locale with no
// input method configured) asks for its X window id, which turns it into a
// native X window, and from then on the view's frames, drawn in software as
// the shell asks, no longer reach the screen: a page keeps the frame it had
// when a field took the focus, and nothing typed shows. Ours gives every
// module the toplevel's window, which is native already, and moves the
// caret rectangle into its coordinates.
//
// Threads: main thread only, like everything that includes the toolkit.
#pragma once

#include <webkit2/webkit2.h>

namespace tavix::platform::gtk {

// Gives the view our input-method context. Call once, right after the view
// is created (before it is realized); the view owns the context.
void use_toplevel_input_method(WebKitWebView* view);

}  // namespace tavix::platform::gtk
