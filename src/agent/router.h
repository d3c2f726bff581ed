// The agent API's answers: the connection's first checks (OPTIONS, the
// token), the router over the route table and every handler behind it, the
// preference merge of PUT /prefs and the GET /help document.
//
// Answers are generic JSON values (keys in byte order); the API's own texts
// are Chinese and never translated; the store's and the runtime's texts pass
// through unchanged.
//
// Threads: answer() runs on the server's threads, many at once, each
// request on the thread its route's row names (a loop or a handler thread);
// it takes no lock of its own (only those of the services it calls).
// start, restart and open are handed to the runtime's blocking pool and
// answered at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/services.h"
#include "core/result.h"
#include "http/message.h"
#include "http/routes.h"
#include "kernel/commands.h"
#include "records/prefs.h"

namespace tavix::agent {

inline constexpr std::string_view kTokenRefused = "缺少或不正确的令牌（Authorization: Bearer <token>，或 ?token=）";

struct RouteContext {
  kernel::AppHandle app;              // the store's state, the shell, the runtime, the prefs
  const AgentServices* svc = nullptr;
  const std::string* help = nullptr;  // the GET /help bytes (help_text)
};

// One request as the server answers it: OPTIONS at once, without a token;
// then the token; then the route; an error becomes {"error": text} with its
// status.
http::HttpResponse answer(const RouteContext& c, const http::HttpRequest& req, std::string_view token);

// The server's rules, read from the route table (router.cpp), so they
// cannot disagree with the routing. Each looks at the head alone.
// True for the requests whose answer waits on nothing (OPTIONS, GET /help):
// the server answers them on the loop thread that read them.
bool answers_at_once(const http::HttpRequest& req);
// The most body bytes the request may bring: its route's limit (1 MiB for
// the routes that read JSON) once the token passed, else 0 (the body is not
// read: a body is read only after authentication).
std::size_t body_limit(const http::HttpRequest& head, std::string_view token);

// The table's rows, for checks that walk it.
std::vector<http::RouteInfo> route_rows();

// The body as a JSON value (an empty body is null), or the 400 answer
// "body 不是有效 JSON：{e}". Nesting stops at the strict reader's limit.
Result<nlohmann::json> body_json(std::string_view body);

// PUT /prefs: the accepted keys of the body merged into the stored record
// inside one read-modify-write, then the apply steps as a save runs them.
http::Reply put_prefs(const kernel::AppHandle& app, std::string_view body);

// The merge alone: each key of the table whose value has the accepted
// shape replaces the preference; everything else is ignored.
void merge_prefs(AppPrefs& p, const nlohmann::json& body);

// The GET /help document: the same bytes for one version.
std::string help_text(std::string_view version);

}  // namespace tavix::agent
