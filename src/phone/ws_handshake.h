// The WebSocket upgrade of GET /phone/ws: the check that decides whether a
// request asks for one, the refusal of a wrong version, and the handshake
// answer the session writes raw to the socket. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "http/message.h"

namespace tavix::phone {

struct WsNotUpgrade {};
struct WsWrongVersion {};
// The client's key, or why there is none.
using WsUpgrade = std::variant<std::string, WsNotUpgrade, WsWrongVersion>;

// True when a header of this (lower-case) name holds the token among its
// comma-separated pieces, compared without ASCII case.
bool header_has_token(const http::HeaderList& headers, std::string_view lower_name, std::string_view token);

WsUpgrade phone_ws_check(const http::HttpRequest& req);

// 426 with "Sec-WebSocket-Version: 13", in the calling thread's language.
http::HttpResponse phone_ws_refuse();

// Base64 of SHA-1 over the key and the protocol's GUID.
std::string ws_accept_key(std::string_view key);
// The whole 101 answer, ending with the empty line.
std::string phone_ws_accept(std::string_view key);

}  // namespace tavix::phone
