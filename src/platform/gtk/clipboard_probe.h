// A bare GTK program that reads the clipboard the plainest way: notified
// of every new owner of CLIPBOARD, it asks for one target and prints
// "probe <bytes> <monotonic microseconds>" once the bytes are in. The
// clipboard benchmark runs it beside the real program as its baseline; the
// program itself never calls it.
//
// Threads: runs GTK's loop on the calling thread until killed.
#pragma once

namespace tavix::platform::gtk {

// argv[1]: the target to read ("UTF8_STRING", "image/png").
int run_clipboard_probe(int argc, char** argv);

}  // namespace tavix::platform::gtk
