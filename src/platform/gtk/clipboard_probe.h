// A bare GTK program that reads the clipboard the plainest way: notified
// of every new owner of CLIPBOARD, it asks for one target and prints
// "probe <bytes> <monotonic microseconds>" once the bytes are in (and, with
// a store, once the store has them: -1 when it failed). The clipboard
// benchmark runs it beside the real program as its baseline; the program
// itself never calls it.
//
// Threads: runs GTK's loop on the calling thread until killed; the store
// is called there.
#pragma once

#include <functional>
#include <string_view>

namespace tavix::platform::gtk {

// Keeps what was read (target, bytes); false when it could not.
using ProbeStore = std::function<bool(std::string_view target, std::string_view bytes)>;

// argv[1]: the target to read ("UTF8_STRING", "image/png").
int run_clipboard_probe(int argc, char** argv, ProbeStore store = {});

}  // namespace tavix::platform::gtk
