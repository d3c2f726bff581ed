// Makes the thumbnail service the program's tavixthumb: responder, with the
// media roots as the preferences name them at each request.
#pragma once

#include "kernel/wiring.h"

namespace tavix::thumb {
class ThumbService;

void install(kernel::Wiring& w, ThumbService& thumbs);

}  // namespace tavix::thumb
