#include "phone/router.h"

#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/request_util.h"
#include "http/routes.h"
#include "i18n/i18n.h"
#include "phone/routes.h"

namespace tavix::phone {
namespace {

using http::HttpResponse;

// The connection's language for one request; the thread goes back to the
// program's language when the request is done (the layer reuses it).
class LangScope {
 public:
  explicit LangScope(bool english) { LANG_OVERRIDE = english ? LangOverride::English : LangOverride::Chinese; }
  ~LangScope() { LANG_OVERRIDE = LangOverride::Unset; }
  LangScope(const LangScope&) = delete;
  LangScope& operator=(const LangScope&) = delete;
};

// What the table's handlers are given: the server's context, the request
// (the WebSocket side takes its unread bytes) and its connection.
struct Here {
  const RouteContext& ctx;
  http::HttpRequest& req;
  http::Connection& conn;
};
using http::Call;
using http::Failure;
using http::PathPattern;
using http::Reply;
using http::Runs;
using Row = http::Route<Here>;

Failure not_found(const http::HttpRequest& req) {
  return Failure{404, tr_fmt("没有这个端点：{m} {path}", {{"m", req.method}, {"path", req.path}})};
}

// The path shapes that another method gets 405 on (the first segment is
// phone): wider than the routes (any third segment under ws, app, files,
// media, volume and siteicon; any fourth under notes and clipboard), and
// narrower for the note viewer's scripts.
constexpr PathPattern kKnownShapes[] = {
    "/phone/ws",         "/phone/hello",          "/phone/notes",          "/phone/files",
    "/phone/sites",      "/phone/media",          "/phone/volume",         "/phone/clipboard",
    "/phone/ws/{x}",     "/phone/app/{x}",        "/phone/files/{x}",      "/phone/media/{x}",
    "/phone/volume/{x}", "/phone/siteicon/{x}",   "/phone/notes/view",     "/phone/notes/{x}/{y}",
    "/phone/clipboard/{x}/{y}",                   "/phone/notes/{x}/{y}/{z}",
};

// What no route answers: 405 for a path of a known shape, whatever the
// method, else 404.
Reply unrouted(const Here&, const http::HttpRequest& req, std::span<const std::string> seg) {
  for (const PathPattern& shape : kKnownShapes)
    if (shape.matches(seg))
      return Failure{
          405,
          tr_fmt("{m} 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）",
                 {{"m", req.method}})};
  return not_found(req);
}

// prev 0, toggle 1, next 2.
std::optional<std::uint64_t> media_action(std::string_view s) {
  if (s == "prev") return 0;
  if (s == "toggle") return 1;
  if (s == "next") return 2;
  return std::nullopt;
}

Reply preflight(const Here&, const Call&) { return HttpResponse::json(200, nlohmann::json{{"ok", true}}); }

// A session takes the connection over; an upgrade of a wrong version is
// refused; any other request here is told what the endpoint wants.
Reply websocket(const Here& h, const Call&) {
  if (h.ctx.shared->hooks.ws_upgrade) {
    WsHandOver over = h.ctx.shared->hooks.ws_upgrade(h.ctx.app, h.req, h.conn, h.ctx.stopped);
    if (over.outcome == WsOutcome::TakenOver) return Reply::taken_over();
    if (over.outcome == WsOutcome::Answered) return std::move(over.answer);
  }
  return Failure{400, tr("这是 WebSocket 端点：需要 Upgrade: websocket 与 Sec-WebSocket-Version: 13")};
}

Reply get_media_action(const Here&, const Call& k) {
  if (!media_action(k.arg("action"))) return not_found(k.req);
  return Failure{405, tr_fmt("GET 不支持这个路径（播放控制要用 POST）：{path}", {{"path", k.req.path}})};
}

Reply get_volume_action(const Here&, const Call& k) {
  if (k.arg("action") != "set" && k.arg("action") != "mute") return not_found(k.req);
  return Failure{405, tr_fmt("GET 不支持这个路径（音量控制要用 POST）：{path}", {{"path", k.req.path}})};
}

Reply post_media_action(const Here& h, const Call& k) {
  auto action = media_action(k.arg("action"));
  if (!action) return not_found(k.req);
  return routes::media_action(h.ctx, *action);
}

Reply no_endpoint(const Here&, const Call& k) { return not_found(k.req); }

// The routes, all under /phone/; the first row that matches answers. A new
// route is a row here and its handler (routes.h); a path shape that other
// methods should get 405 on goes in kKnownShapes too.
// What waits on nothing but memory or the local disk is answered on the
// loop that read it. The file search waits up to 5 s for the search
// thread; a clipboard picture is made into a PNG for each request (up to a
// second for a large one, which would hold a loop for everyone); a
// WebSocket session lives on its thread for hours.
// No route takes a body: the volume's level is in the query.
constexpr Row kRows[] = {
    {"OPTIONS", "/{any...}", Runs::AtOnce, 0, preflight, http::Access::Open},
    {"GET", "/phone/hello", Runs::AtOnce, 0, [](const Here& h, const Call&) -> Reply { return routes::hello(h.ctx); }},
    {"GET", "/phone/ws", Runs::LongLived, 0, websocket},
    {"GET", "/phone/ws/clients", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::ws_clients(h.ctx); }},
    {"GET", "/phone/ws/{x}", Runs::AtOnce, 0, no_endpoint},
    {"GET", "/phone/sites", Runs::AtOnce, 0, [](const Here& h, const Call&) -> Reply { return routes::sites(h.ctx); }},
    {"GET", "/phone/siteicon/{id}", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::site_icon(h.ctx, k.arg("id")); }},
    {"GET", "/phone/clipboard", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::clipboard_list(h.ctx); }},
    {"GET", "/phone/clipboard/{id}/text", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::clipboard_text(h.ctx, k.arg("id")); }},
    {"GET", "/phone/clipboard/{id}/thumb.png", Runs::OnHandler, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::clipboard_image(h.ctx, k.arg("id"), true); }},
    {"GET", "/phone/clipboard/{id}/image.png", Runs::OnHandler, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::clipboard_image(h.ctx, k.arg("id"), false); }},
    {"GET", "/phone/media", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::media_state(h.ctx); }},
    {"GET", "/phone/media/art", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::media_art(h.ctx); }},
    {"GET", "/phone/media/{action}", Runs::AtOnce, 0, get_media_action},
    {"POST", "/phone/media/{action}", Runs::AtOnce, 0, post_media_action},
    {"GET", "/phone/volume", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::volume_state(h.ctx); }},
    {"GET", "/phone/volume/{action}", Runs::AtOnce, 0, get_volume_action},
    {"POST", "/phone/volume/set", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::volume_set(h.ctx, k.req); }},
    {"POST", "/phone/volume/mute", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::volume_mute(h.ctx); }},
    {"POST", "/phone/volume/{x}", Runs::AtOnce, 0, no_endpoint},
    {"GET", "/phone/notes", Runs::AtOnce, 0,
     [](const Here& h, const Call&) -> Reply { return routes::notes_tree(h.ctx); }},
    {"GET", "/phone/notes/view", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::note_view(k.req.query, h.ctx.token); }},
    {"GET", "/phone/notes/view.js", Runs::AtOnce, 0,
     [](const Here&, const Call&) -> Reply { return routes::note_view_asset("view.js"); }},
    {"GET", "/phone/notes/view.css", Runs::AtOnce, 0,
     [](const Here&, const Call&) -> Reply { return routes::note_view_asset("view.css"); }},
    {"GET", "/phone/notes/{book}/{name}", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::note(h.ctx, k.arg("book"), k.arg("name")); }},
    {"GET", "/phone/notes/{book}/assets/{file}", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::note_asset(h.ctx, k.arg("book"), k.arg("file")); }},
    {"GET", "/phone/files", Runs::OnHandler, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::files_search(h.ctx, k.req); }},
    {"GET", "/phone/files/cats", Runs::AtOnce, 0, [](const Here&, const Call&) -> Reply { return routes::files_cats(); }},
    {"GET", "/phone/files/info", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::file_info(h.ctx, k.req); }},
    {"GET", "/phone/files/preview", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::file_preview(h.ctx, k.req); }},
    {"GET", "/phone/files/raw", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::file_raw(h.ctx, k.req); }},
    {"GET", "/phone/files/view", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::files_view(k.req.query, h.ctx.token); }},
    {"GET", "/phone/files/view.js", Runs::AtOnce, 0,
     [](const Here&, const Call&) -> Reply { return routes::files_view_asset("view.js"); }},
    {"GET", "/phone/files/view.css", Runs::AtOnce, 0,
     [](const Here&, const Call&) -> Reply { return routes::files_view_asset("view.css"); }},
    {"GET", "/phone/files/{x}", Runs::AtOnce, 0, no_endpoint},
    {"GET", "/phone/app/{file}", Runs::AtOnce, 0,
     [](const Here& h, const Call& k) -> Reply { return routes::app_file(k.arg("file"), k.req.query, h.ctx.token); }},
};

std::optional<Reply> token_gate(const Here& h, const http::HttpRequest& req) {
  if (http::check_token(req, h.ctx.token)) return std::nullopt;
  return Reply(Failure{401, tr("缺少或不正确的配对令牌（Authorization: Bearer <token>，或 ?token=）")});
}

constexpr http::RouteTable<Here> kTable{kRows, token_gate, true, unrouted};

}  // namespace

bool has_query_piece(std::string_view query, std::string_view piece) {
  std::size_t at = 0;
  for (;;) {
    std::size_t amp = query.find('&', at);
    std::string_view p = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    if (p == piece) return true;
    if (amp == std::string_view::npos) return false;
    at = amp + 1;
  }
}

std::string lang_of(std::string_view query) { return has_query_piece(query, "lang=en") ? "&lang=en" : "&lang=zh-CN"; }

std::vector<http::RouteInfo> route_rows() { return kTable.info(); }

bool answers_at_once(const http::HttpRequest& req) { return kTable.runs(req) == Runs::AtOnce; }

bool long_lived(const http::HttpRequest& req) { return kTable.runs(req) == Runs::LongLived; }

std::size_t body_limit(const http::HttpRequest& head) { return kTable.max_body(head); }

std::optional<HttpResponse> serve(const RouteContext& ctx, http::HttpRequest& req, http::Connection& conn) {
  LangScope lang(has_query_piece(req.query, "lang=en"));
  return kTable.answer(Here{ctx, req, conn}, req);
}

}  // namespace tavix::phone
