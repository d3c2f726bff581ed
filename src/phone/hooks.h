// The seams of the phone server that its other parts plug into: the
// WebSocket hand-over and the table of connected phones, the volume state,
// and the LAN address registration that follows each listener. Each hook is
// one member of PhoneHooks, owned by the phone server (PhoneServer::hooks())
// and empty until its part sets it; an empty hook has the answer written
// beside it, so the routes work before (and without) that part.
//
// Threads: the hooks are set while the modules install, on the main thread,
// before any start; from then on they are only read, from the connection
// threads and from whichever thread starts or stops the server. A hook must
// be safe to call from any thread and must not call back into the phone
// server's start, stop or reset (the registration hooks run under its lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "http/message.h"
#include "http/server.h"
#include "kernel/commands.h"

namespace tavix::phone {

// The computer's volume as the phone sees it. Before the volume thread has
// read the endpoint (or when it never runs): level 0, not muted, not
// available.
struct VolumeState {
  std::int32_t level = 0;
  bool muted = false;
  bool available = false;
  friend bool operator==(const VolumeState&, const VolumeState&) = default;
};
// {"available":…,"level":…,"muted":…}
nlohmann::json volume_value(const VolumeState& v);

// What the WebSocket side did with a GET /phone/ws whose token was accepted.
enum class WsOutcome : std::uint8_t {
  NotUpgrade,  // routed on like any request: the router answers 400
  Answered,    // `answer` is written and the connection closed (a refusal)
  TakenOver,   // the session owns the connection now; nothing is written
};
struct WsHandOver {
  WsOutcome outcome = WsOutcome::NotUpgrade;
  http::HttpResponse answer;
};

// Set when the listener that accepted a connection is stopped (phone access
// off, a reset, another port); read by that connection's session.
using ListenerStopped = std::shared_ptr<const std::atomic<bool>>;

struct PhoneHooks {
  // GET /phone/ws: runs on the connection's own thread with the connection's
  // language in force (LANG_OVERRIDE), which stays so for as long as the
  // call runs, the whole session included. `stopped` is the accepting
  // listener's flag. Empty: NotUpgrade.
  std::function<WsHandOver(const kernel::AppHandle& app, http::HttpRequest& req, http::Connection& conn,
                           const ListenerStopped& stopped)>
      ws_upgrade;
  // GET /phone/ws/clients: the connected phones' rows in their value form,
  // in table order (a JSON array). Empty: [].
  std::function<nlohmann::json()> ws_clients;
  // The stop: shuts every connected phone's socket in both directions (the
  // sessions then end on their own). Called after the server's slot is
  // released. Empty: nothing.
  std::function<void()> shut_clients;

  // GET /phone/volume: the state as last published. Empty: VolumeState{}.
  std::function<VolumeState()> volume_state;
  // POST /phone/volume/set and /mute: posted to the volume thread, not
  // waited for. Empty: the message is lost, as with a thread that never ran.
  std::function<void(std::int32_t level)> volume_set_level;
  std::function<void()> volume_toggle_mute;

  // A listener started on `port`, serving with `token` (the registration
  // starts here); and the listener stopped (it stops). Called with the
  // server's lock held, so a start and its stop are told in order; they
  // must return at once (start a thread, set a flag). Empty: nothing.
  std::function<void(const kernel::AppHandle& app, std::uint16_t port, const std::string& token)> listener_started;
  std::function<void()> listener_stopped;
};

}  // namespace tavix::phone
