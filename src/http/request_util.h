// What the routers ask of a request: the bearer token, query parameters and
// decoded path segments. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/secret.h"

namespace tavix::http {

// True when an "authorization" header holds "Bearer <token>" or
// "bearer <token>", or the undecoded query parameter "token" equals it,
// each compared with constant_time_equal (http/secret.h); never for an
// empty token.
bool check_token(const HttpRequest& req, std::string_view token);

// The percent-decoded value of the first "name=value" query parameter.
std::optional<std::string> query_param(const HttpRequest& req, std::string_view name);

// "%XX" (hex, either case) becomes its byte, anything else stays, "+" stays;
// the result is read as UTF-8 with U+FFFD for bad sequences.
std::string percent_decode(std::string_view text);

// The path split at "/", empty pieces dropped, each piece decoded; an
// encoded slash stays inside its segment.
std::vector<std::string> path_segments(std::string_view path);

}  // namespace tavix::http
