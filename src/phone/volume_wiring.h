// The volume thread's place in the program: started among the feature starts
// ("start_phone_volume_thread"), told to end among the exit steps
// ("phone_volume_quit"), not waited for there (its owner's destructor
// waits); and the phone server's volume routes, which read its state and
// post to it.
//
// Threads: install() and the steps it adds run on the main thread.
#pragma once

#include "kernel/wiring.h"
#include "phone/hooks.h"
#include "phone/volume.h"

namespace tavix::phone {

void install_volume(kernel::Wiring& w, PhoneVolume& volume, PhoneHooks& hooks);

}  // namespace tavix::phone
