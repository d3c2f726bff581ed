// The LAN address registration joined to the phone server: each listener
// start begins a registration loop (phone/registration.h) for that listener,
// its stop ends it. The loop reads the preferences and the pairing address
// afresh on every pass; the product site is the program's (the test
// override passed in as a value).
//
// Threads: installed once on the main thread before any start; the hooks
// run wherever the phone server starts and stops.
#pragma once

#include <string>

#include "core/clock.h"
#include "http/network_facts.h"
#include "kernel/wiring.h"
#include "phone/registration.h"
#include "phone/server.h"

namespace tavix::phone {

struct RegistrationOptions {
  std::string version;
  std::string product_site;
  Clock* clock = nullptr;
  http::NetworkFacts* net = nullptr;  // null: the system's
  PostRunner run;                     // null: the real curl
};

void install_registration(kernel::Wiring& w, PhoneServer& server, RegistrationOptions opts);

}  // namespace tavix::phone
