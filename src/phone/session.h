// One phone's WebSocket session, from the handshake answer to the close:
// the welcome, the hello that registers the phone in the client table, the
// pings of a silent connection, the echo of pings and closes, and the
// removal of its row when it ends.
//
// Threads: a session runs on the thread that took its connection over (a
// handler thread of the phone server, never one of its loop threads) and
// blocks there for the connection's life. It reads its socket without any
// lock; everything it writes goes through its PhoneWriter, which pushes from
// other threads share. The connection's language (LANG_OVERRIDE) is the
// calling thread's and stays set for the whole session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/stream.h"
#include "phone/clients.h"

namespace tavix::phone {

struct SessionOptions {
  // The read time-out before the hello, and after it. Two time-outs in a
  // row send a ping each; the third ends the session.
  std::chrono::milliseconds hello_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds registered_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds write_timeout = kPhoneWriteTimeout;
  // Seconds since the Unix epoch for a row's `since`; unset: the system clock.
  std::function<uint64_t()> epoch_seconds;
  // The version text of the welcome; empty: the program's.
  std::string version;
};

// The hello's id when it is a UUID in canonical form (lower-cased), else none.
std::optional<std::string> canonical_client_id(const nlohmann::json& id);

// Runs the connection on `stream` (a non-blocking socket) to its end: writes
// the handshake answer for `key`, then serves the phone. `early` holds the
// bytes read beyond the upgrade request; `ip` is the peer's address for the
// row. `listener_stopped`: the accepting listener's flag (may be null); a
// hello after it is set is refused with 1001. The caller closes the socket
// once it returns.
void phone_ws_session(PhoneClients& clients, const SessionOptions& options, http::SocketStream& stream,
                      std::string ip, std::string_view key, std::string_view early,
                      std::shared_ptr<const std::atomic<bool>> listener_stopped = nullptr);

}  // namespace tavix::phone
