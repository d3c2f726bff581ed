// Test-only rows: when the environment variable TAVIX_E2E is "1", these are
// added for the end-to-end tests:
//   "__test_echo"        sync:  {text: string} -> the text
//   "__test_echo_async"  async: {text: string} -> the text, after a round trip
//                               through the blocking pool
//   "__test_open_window" sync:  {label, page: string} -> null; opens a page of
//                               the program in a new window with that label
//                               (the label decides what the window may read)
//   "__test_eval"        sync:  {label, script: string} -> null; runs the
//                               script in that window's page
// They exist nowhere else and are never added in a normal run.
#pragma once

#include "kernel/wiring.h"

namespace tavix::e2e {

void install(kernel::Wiring& w);

}  // namespace tavix::e2e
