// The agent API's answers: the connection's first checks (OPTIONS, the
// token), the router over the route table and every handler behind it, the
// preference merge of PUT /prefs and the GET /help document.
//
// Answers are generic JSON values (keys in byte order); the API's own texts
// are Chinese and never translated; the store's and the runtime's texts pass
// through unchanged.
//
// Threads: answer() and route() run on the server's threads, many at once;
// they take no lock of their own (only those of the services they call).
// start, restart and open are handed to the runtime's blocking pool and
// answered at once.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/services.h"
#include "core/result.h"
#include "http/message.h"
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
// then the token; then the route.
http::HttpResponse answer(const RouteContext& c, const http::HttpRequest& req, std::string_view token);

// True for the requests whose answer waits on nothing (OPTIONS, GET /help):
// the server answers them on the thread that read them.
bool answers_at_once(const http::HttpRequest& req);

// A request that passed the token check.
http::HttpResponse route(const RouteContext& c, const http::HttpRequest& req);

// The body as a JSON value (an empty body is null), or the 400 answer
// "body 不是有效 JSON：{e}". Nesting stops at the strict reader's limit.
Result<nlohmann::json> body_json(std::string_view body);

// PUT /prefs: the accepted keys of the body merged into the stored record
// inside one read-modify-write, then the apply steps as a save runs them.
http::HttpResponse put_prefs(const kernel::AppHandle& app, std::string_view body);

// The merge alone: each key of the table whose value has the accepted
// shape replaces the preference; everything else is ignored.
void merge_prefs(AppPrefs& p, const nlohmann::json& body);

// The GET /help document: the same bytes for one version.
std::string help_text(std::string_view version);

}  // namespace tavix::agent
