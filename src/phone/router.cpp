#include "phone/router.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/request_util.h"
#include "i18n/i18n.h"
#include "phone/routes.h"

namespace tavix::phone {
namespace {

using http::HttpResponse;
using http::json_error;

// The connection's language for one request; the thread goes back to the
// program's language when the request is done (the layer reuses it).
class LangScope {
 public:
  explicit LangScope(bool english) { LANG_OVERRIDE = english ? LangOverride::English : LangOverride::Chinese; }
  ~LangScope() { LANG_OVERRIDE = LangOverride::Unset; }
  LangScope(const LangScope&) = delete;
  LangScope& operator=(const LangScope&) = delete;
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

HttpResponse not_found(const http::HttpRequest& req) {
  return json_error(404, tr_fmt("没有这个端点：{m} {path}", {{"m", req.method}, {"path", req.path}}));
}

// What no route answers: 405 for a path of a known shape, whatever the
// method, else 404.
HttpResponse unrouted(const http::HttpRequest& req, const std::vector<std::string>& seg) {
  bool known = false;
  if (!seg.empty() && seg[0] == "phone") {
    const std::size_t n = seg.size();
    const std::string& s1 = n > 1 ? seg[1] : seg[0];
    if (n == 2) known = one_of(s1, {"ws", "hello", "notes", "files", "sites", "media", "volume", "clipboard"});
    if (n == 3) known = one_of(s1, {"ws", "app", "files", "media", "volume", "siteicon"}) || (s1 == "notes" && seg[2] == "view");
    if (n == 4) known = one_of(s1, {"notes", "clipboard"});
    if (n == 5) known = s1 == "notes";
  }
  if (!known) return not_found(req);
  return json_error(
      405,
      tr_fmt("{m} 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）",
             {{"m", req.method}}));
}

// prev 0, toggle 1, next 2.
std::optional<std::uint64_t> media_action(std::string_view s) {
  if (s == "prev") return 0;
  if (s == "toggle") return 1;
  if (s == "next") return 2;
  return std::nullopt;
}

std::optional<HttpResponse> route_get(const RouteContext& ctx, const http::HttpRequest& req,
                                      const std::vector<std::string>& seg) {
  const std::size_t n = seg.size();
  const std::string& s1 = seg[1];
  if (n == 2) {
    if (s1 == "hello") return routes::hello(ctx);
    if (s1 == "ws")
      return json_error(400, tr("这是 WebSocket 端点：需要 Upgrade: websocket 与 Sec-WebSocket-Version: 13"));
    if (s1 == "sites") return routes::sites(ctx);
    if (s1 == "clipboard") return routes::clipboard_list(ctx);
    if (s1 == "media") return routes::media_state(ctx);
    if (s1 == "volume") return routes::volume_state(ctx);
    if (s1 == "notes") return routes::notes_tree(ctx);
    if (s1 == "files") return routes::files_search(ctx, req);
    return std::nullopt;
  }
  if (n == 3) {
    const std::string& s2 = seg[2];
    if (s1 == "ws") return s2 == "clients" ? routes::ws_clients(ctx) : not_found(req);
    if (s1 == "siteicon") return routes::site_icon(ctx, s2);
    if (s1 == "media") {
      if (s2 == "art") return routes::media_art(ctx);
      if (media_action(s2))
        return json_error(405, tr_fmt("GET 不支持这个路径（播放控制要用 POST）：{path}", {{"path", req.path}}));
      return not_found(req);
    }
    if (s1 == "volume") {
      if (s2 == "set" || s2 == "mute")
        return json_error(405, tr_fmt("GET 不支持这个路径（音量控制要用 POST）：{path}", {{"path", req.path}}));
      return not_found(req);
    }
    if (s1 == "notes") {
      if (s2 == "view") return routes::note_view(req.query, ctx.token);
      if (s2 == "view.js" || s2 == "view.css") return routes::note_view_asset(s2);
      return std::nullopt;
    }
    if (s1 == "files") {
      if (s2 == "cats") return routes::files_cats();
      if (s2 == "info") return routes::file_info(ctx, req);
      if (s2 == "preview") return routes::file_preview(ctx, req);
      if (s2 == "raw") return routes::file_raw(ctx, req);
      if (s2 == "view") return routes::files_view(req.query, ctx.token);
      if (s2 == "view.js" || s2 == "view.css") return routes::files_view_asset(s2);
      return not_found(req);
    }
    if (s1 == "app") return routes::app_file(s2, req.query, ctx.token);
    return std::nullopt;
  }
  if (n == 4) {
    if (s1 == "clipboard") {
      if (seg[3] == "text") return routes::clipboard_text(ctx, seg[2]);
      if (seg[3] == "thumb.png") return routes::clipboard_image(ctx, seg[2], true);
      if (seg[3] == "image.png") return routes::clipboard_image(ctx, seg[2], false);
      return std::nullopt;
    }
    if (s1 == "notes") return routes::note(ctx, seg[2], seg[3]);
    return std::nullopt;
  }
  if (n == 5 && s1 == "notes" && seg[3] == "assets") return routes::note_asset(ctx, seg[2], seg[4]);
  return std::nullopt;
}

std::optional<HttpResponse> route_post(const RouteContext& ctx, const http::HttpRequest& req,
                                       const std::vector<std::string>& seg) {
  if (seg.size() != 3) return std::nullopt;
  if (seg[1] == "media") {
    auto action = media_action(seg[2]);
    return action ? routes::media_action(ctx, *action) : not_found(req);
  }
  if (seg[1] == "volume") {
    if (seg[2] == "set") return routes::volume_set(ctx, req);
    if (seg[2] == "mute") return routes::volume_mute(ctx);
    return not_found(req);
  }
  return std::nullopt;
}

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

bool answers_at_once(const http::HttpRequest& req) {
  if (req.method == "OPTIONS") return true;
  if (req.method != "GET" && req.method != "POST") return false;
  auto seg = http::path_segments(req.path);
  if (seg.size() < 2 || seg[0] != "phone") return true;  // a 404
  if (seg[1] == "ws" && seg.size() == 2) return false;     // the session lives on its thread
  if (seg[1] == "files" && seg.size() == 2) return false;  // the search waits for its thread
  // A clipboard picture is made into a PNG for each request: up to a
  // second for a large one, which would hold a loop for everyone.
  if (seg[1] == "clipboard" && seg.size() == 4 && seg[3] != "text") return false;
  return true;
}

std::optional<HttpResponse> serve(const RouteContext& ctx, http::HttpRequest& req, http::Connection& conn) {
  LangScope lang(has_query_piece(req.query, "lang=en"));
  if (req.method == "OPTIONS") return HttpResponse::json(200, nlohmann::json{{"ok", true}});
  if (!http::check_token(req, ctx.token))
    return json_error(401, tr("缺少或不正确的配对令牌（Authorization: Bearer <token>，或 ?token=）"));
  auto seg = http::path_segments(req.path);
  if (req.method == "GET" && seg.size() == 2 && seg[0] == "phone" && seg[1] == "ws" && ctx.shared->hooks.ws_upgrade) {
    WsHandOver h = ctx.shared->hooks.ws_upgrade(ctx.app, req, conn, ctx.stopped);
    if (h.outcome == WsOutcome::TakenOver) return std::nullopt;
    if (h.outcome == WsOutcome::Answered) return std::move(h.answer);
  }
  std::optional<HttpResponse> answer;
  if (seg.size() >= 2 && seg[0] == "phone") {
    if (req.method == "GET") answer = route_get(ctx, req, seg);
    if (req.method == "POST") answer = route_post(ctx, req, seg);
  }
  if (!answer) answer = unrouted(req, seg);
  return answer;
}

}  // namespace tavix::phone
