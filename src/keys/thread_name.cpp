/*
 * Sets the calling thread's name, cut because pthread_setname_np refuses more than 15 bytes.
 */
#include "keys/thread_name.h"

#include <pthread.h>

#include <string>

namespace tavix::keys {
void name_this_thread(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}
}  // namespace tavix::keys
