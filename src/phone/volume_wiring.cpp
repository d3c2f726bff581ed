/*
 * Binds one volume object to the phone hooks, the start list and the exit list by a captured raw
 * pointer, so it must outlive every lambda stored here.
 */
#include "phone/volume_wiring.h"

namespace tavix::phone {

void install_volume(kernel::Wiring& w, PhoneVolume& volume, PhoneHooks& hooks) {
  PhoneVolume* v = &volume;
  hooks.volume_state = [v] { return v->state(); };
  hooks.volume_set_level = [v](std::int32_t level) { v->set_level(level); };
  hooks.volume_toggle_mute = [v] { v->toggle_mute(); };
  w.starts.add("start_phone_volume_thread", [v](const kernel::AppHandle&) -> Status {
    v->start();
    return {};
  });
  w.exit.add("phone_volume_quit", [v](Clock&) { v->quit(); });
}

}  // namespace tavix::phone
