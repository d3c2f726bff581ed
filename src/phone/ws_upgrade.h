// The live channel plugged into the phone server's seams: GET /phone/ws
// becomes a session (or the refusal of a wrong version), GET
// /phone/ws/clients reads the client table, and the server's stop shuts
// every connected phone.
//
// Threads: plugged in while the modules install (main thread). The upgrade
// runs on the thread that took the connection over (a handler thread of the
// phone server; the layer never runs such a request on a loop thread) with
// the connection's language set, and blocks there for the session's life.
#pragma once

#include "http/message.h"
#include "phone/clients.h"
#include "phone/hooks.h"
#include "phone/session.h"

namespace tavix::phone {

// Sets hooks.ws_upgrade, hooks.ws_clients and hooks.shut_clients. `clients`
// outlives the server's connections.
void plug_live_channel(PhoneHooks& hooks, PhoneClients& clients, SessionOptions options = {});

}  // namespace tavix::phone
