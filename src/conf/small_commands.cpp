/*
 * Forwards the password command to the feature's override and reports success.
 */
#include "conf/small_commands.h"

namespace tavix::conf {

void Features::clear_media_password() {}

Status clear_media_password(Features& f) {
  f.clear_media_password();
  return {};
}

}  // namespace tavix::conf
