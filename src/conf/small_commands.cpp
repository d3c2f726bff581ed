#include "conf/small_commands.h"

namespace tavix::conf {

bool Features::exchange_edge_capture(bool) { return false; }
void Features::unregister_all_hotkeys() {}
void Features::register_hotkeys_from_prefs() {}
void Features::clear_media_password() {}

Status set_edge_hotkey_capture(Features& f, bool on) {
  f.exchange_edge_capture(on);
  if (on)
    f.unregister_all_hotkeys();
  else
    f.register_hotkeys_from_prefs();
  return {};
}

Status clear_media_password(Features& f) {
  f.clear_media_password();
  return {};
}

}  // namespace tavix::conf
