#include "phone/volume_wiring.h"

namespace tavix::phone {

void install_volume(kernel::Wiring& w, PhoneVolume& volume) {
  PhoneVolume* v = &volume;
  w.starts.add("start_phone_volume_thread", [v](const kernel::AppHandle&) -> Status {
    v->start();
    return {};
  });
  w.exit.add("phone_volume_quit", [v](Clock&) { v->quit(); });
}

}  // namespace tavix::phone
