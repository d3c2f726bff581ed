#include "phone/ws_upgrade.h"

#include <variant>

#include "http/request_util.h"
#include "phone/ws_handshake.h"

namespace tavix::phone {

void plug_live_channel(PhoneHooks& hooks, PhoneClients& clients, SessionOptions options) {
  PhoneClients* table = &clients;
  hooks.ws_upgrade = [table, options](const kernel::AppHandle&, http::HttpRequest& req, http::Connection& conn,
                                      const ListenerStopped& stopped) -> WsHandOver {
    WsUpgrade up = phone_ws_check(req);
    if (std::holds_alternative<WsNotUpgrade>(up)) return {};
    if (std::holds_alternative<WsWrongVersion>(up)) return {WsOutcome::Answered, phone_ws_refuse()};
    // From here the connection is the session's: no request deadline, and
    // the server's stops leave it to the client table.
    conn.clear_deadline();
    phone_ws_session(*table, options, conn.stream(), conn.peer_address(), std::get<std::string>(up), req.rest,
                     stopped);
    return {WsOutcome::TakenOver, {}};
  };
  hooks.ws_clients = [table] { return phone_clients_value(table->snapshot()); };
  hooks.shut_clients = [table] { table->shut_all(); };
}

}  // namespace tavix::phone
