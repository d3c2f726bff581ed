// The page commands of the pairing status: phone_status, phone_clients,
// set_phone_host, set_phone_port and reset_phone_pairing. Each status is
// made afresh from the preferences, phone.json, the running listener's port
// and the network adapters; nothing is cached.
//
// Threads: installed once on the main thread; the commands are synchronous
// and run there (the reset stops and starts the listener on it, as a page's
// switch does).
#pragma once

#include "http/network_facts.h"
#include "kernel/wiring.h"
#include "phone/clients.h"
#include "phone/pairing.h"
#include "phone/server.h"

namespace tavix::phone {

// The status as phone_status answers it.
PairingInfo phone_pairing_status(const kernel::AppHandle& app, PhoneServer& server, http::NetworkFacts& net);

// net null: the system's facts.
void install_pairing(kernel::Wiring& w, PhoneServer& server, PhoneClients& clients, http::NetworkFacts* net = nullptr);

}  // namespace tavix::phone
