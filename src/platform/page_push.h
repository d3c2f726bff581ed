// Telling pages something from any thread: the script is carried to the
// main thread and run in each named window that exists by then (a window
// not built yet has no page to tell; a failed evaluation is only logged by
// the shell). Scripts that carry values build them with page_hook_call()
// and JSON text from the json writer, so every value reaches a page through
// the one escaping rule of JSON strings.
//
// Threads: safe from any thread; the evaluation always happens later, on
// the main thread, in the order the pushes were made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace tavix::platform {

// The named windows; an empty list means every window of the program.
void push_to_pages(Shell* shell, std::vector<std::string> labels, std::string script);

inline void push_to_page(Shell* shell, std::string label, std::string script) {
  push_to_pages(shell, {std::move(label)}, std::move(script));
}

// "window.__hook && window.__hook(args)" in one window.
inline void push_hook(Shell* shell, std::string label, std::string_view hook, std::string_view args_json = {}) {
  push_to_page(shell, std::move(label), page_hook_call(hook, args_json));
}

}  // namespace tavix::platform
