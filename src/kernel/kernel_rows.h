// The program's own page command:
//   quit  sync  {} -> null   saves the site-window geometry (its exit step,
//                            when built), then asks the loop to end with 0;
//                            the exit sequence runs from there.
#pragma once

#include "kernel/wiring.h"

namespace tavix::kernel {

void install_kernel_rows(Wiring& w, Clock& clock);

}  // namespace tavix::kernel
