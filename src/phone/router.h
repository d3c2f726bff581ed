// The phone router: one request of a paired phone, from the language of its
// answer to the route that answers it. In order: the connection language
// (English exactly when a query piece is "lang=en"); OPTIONS answered
// {"ok":true} without a token; the pairing token (a bearer header or a raw
// "token=" query piece); GET /phone/ws handed to the WebSocket side
// (hooks.h); then the route table by method and decoded path segments, and
// for what no route answers, 405 when the path has a known shape, else 404.
// Every JSON answer is written with its keys in byte order.
//
// Threads: serve() runs on the connection's thread (a loop or handler
// thread of the HTTP layer, which reuses it for other connections): it sets
// that thread's LANG_OVERRIDE for the request and puts it back to Unset
// before it returns, so the next request on the thread speaks the program's
// language again. It holds no lock; the routes take their features' locks
// for a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/routes.h"
#include "http/server.h"
#include "kernel/commands.h"
#include "phone/hooks.h"
#include "phone/services.h"

namespace tavix::phone {

// What the phone server's handlers share with it (server.h).
struct PhoneShared {
  PhoneServices services;
  PhoneHooks hooks;
};

struct RouteContext {
  kernel::AppHandle app;
  std::shared_ptr<PhoneShared> shared;
  std::string token;  // the token the listener was started with
  ListenerStopped stopped;  // that listener's flag; never null
};

// The answer to one request; nothing when the WebSocket side took the
// connection over.
std::optional<http::HttpResponse> serve(const RouteContext& ctx, http::HttpRequest& req, http::Connection& conn);

// The server's rules, read from the route table (router.cpp), so they
// cannot disagree with the routing; each looks at the head alone.
// The requests whose answer waits on nothing but memory or the local disk,
// answered on the loop thread that read them: not a file search (it waits up
// to 5 s for the search thread), not a clipboard picture and not the
// WebSocket.
bool answers_at_once(const http::HttpRequest& req);
// GET /phone/ws: a session holds its thread for hours (a thread of its own).
bool long_lived(const http::HttpRequest& req);
// The most body bytes the request may bring: 0, no phone route takes a body.
std::size_t body_limit(const http::HttpRequest& head);

// The table's rows, for checks that walk it.
std::vector<http::RouteInfo> route_rows();

// Whether a query piece is exactly `piece` (pieces split at "&", raw).
bool has_query_piece(std::string_view query, std::string_view piece);

// "&lang=en" when the query holds the piece lang=en, else "&lang=zh-CN".
std::string lang_of(std::string_view query);

}  // namespace tavix::phone
