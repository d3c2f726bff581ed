// The media web app's router: one request in, one answer out. The session
// check runs first; the login and logout routes, the pages and scripts, the
// library listings, the files and the thumbnails follow the table in
// router.cpp. Requests for anything else get 404 {"error": "没有这个页面"}.
//
// Threads: media_route() runs on the server's handler threads, many at once.
// It shares only the session store, the login brake and the preferences
// file with other requests; the login record it checks against is the one
// its server started with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "http/message.h"
#include "http/routes.h"
#include "kernel/commands.h"
#include "mediaweb/auth.h"
#include "mediaweb/sessions.h"
#include "mediaweb/throttle.h"
#include "records/prefs.h"

namespace tavix::mediaweb {

inline constexpr std::chrono::milliseconds kFailurePause{400};
inline constexpr std::uint64_t kDefaultLimit = 160;

// The listing behind "/api/items" and "/api/state": the body of the answer
// (a JSON text) for force, root, offset and limit; `state` asks for the
// short form of "/api/state".
struct ListQuery {
  bool force = false;
  std::optional<std::uint64_t> root;
  std::uint64_t offset = 0;
  std::uint64_t limit = kDefaultLimit;
  bool state = false;
};
using ListFn = std::function<std::string(const kernel::AppHandle&, const ListQuery&)>;

// The JPEG thumbnail of a media file, or nothing. Blocking.
using ThumbnailFn = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// What the routes reach. Every pointer outlives every request.
struct RouteDeps {
  kernel::AppHandle app;  // the preferences folder and the language
  SessionStore* sessions = nullptr;
  std::uint64_t session_generation = 0;  // the store's when this server started
  LoginThrottle* throttle = nullptr;
  Clock* clock = nullptr;  // the failure pause and the brake's waits
  ThumbnailFn thumbnail;
  ListFn list;
};

http::HttpResponse media_route(const RouteDeps& d, const http::HttpRequest& req, const StoredAuth& auth,
                               const std::string& peer);

// The server's rules, read from media_route's table, so they cannot
// disagree with the routing; each looks at the head alone.
// The pages, scripts and files, answered on the loop thread that read them
// (they wait on nothing but the local disk); never a login, a listing or a
// thumbnail.
bool media_answers_at_once(const http::HttpRequest& req);
// The most body bytes the request may bring: a few KiB for POST /login, 0
// for every other request (its body is not read).
std::size_t media_body_limit(const http::HttpRequest& head);
// The table's rows, for checks that walk it.
std::vector<http::RouteInfo> media_route_rows();

// 303 to `location`, then the extra headers; empty body.
http::HttpResponse redirect_response(std::string_view location, http::HeaderList extra = {});
// The answer for a request that needs a session and has none: 303 to
// "/login" for a client that asks for HTML or for "/", else 401
// {"error": "需要先登录"}.
http::HttpResponse media_require_login(const http::HttpRequest& req);

// The "password" field of a form body ("+" is a space, then percent-decoded);
// "" when there is none.
std::string form_password(std::string_view body);

// An unsigned decimal with one optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_index(std::string_view s);

// The file and thumbnail routes: the file `rel` names inside the root
// (http::resolve_in_root), a picture or a video, answered with
// http::file_response or as its thumbnail.
http::HttpResponse media_serve_file(const std::vector<MediaRoot>& roots, const http::HeaderList& headers,
                                    std::uint64_t root, const std::string& rel);
http::HttpResponse media_serve_thumb(const std::vector<MediaRoot>& roots, const ThumbnailFn& thumbnail,
                                     std::uint64_t root, const std::string& rel);

}  // namespace tavix::mediaweb
