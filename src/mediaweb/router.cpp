#include "mediaweb/router.h"

#include <memory>
#include <optional>
#include <string>

#include "http/file_answer.h"
#include "http/request_util.h"
#include "http/root_file.h"
#include "i18n/i18n.h"
#include "medialib/media_kind.h"
#include "mediaweb/pages.h"
#include "prefs/prefs_file.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::mediaweb {
namespace {

using http::HttpRequest;
using http::HttpResponse;

constexpr std::string_view kJsType = "application/javascript; charset=utf-8";
constexpr std::string_view kCssType = "text/css; charset=utf-8";

HttpResponse not_found() { return http::json_error(404, tr("没有这个页面")); }
HttpResponse no_media() { return http::json_error(404, tr("没有这个媒体文件")); }
HttpResponse outside() { return http::json_error(403, tr("只能读取媒体目录里的文件")); }

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return text::utf8_valid(name) ? name : std::string();
}

HttpResponse login(const RouteDeps& d, const HttpRequest& req, const StoredAuth& auth, const std::string& peer) {
  std::string password = form_password(req.body);
  LoginThrottle::Turn turn(*d.throttle, peer);
  // An address that keeps failing waits before its password is even looked at.
  if (auto wait = d.throttle->wait_for(peer); wait.count() > 0) d.clock->sleep_for(wait);
  bool ok;
  {
    LoginThrottle::Slot slot(*d.throttle);
    ok = verify_media_password(auth, password);
  }
  std::optional<std::string> token = ok ? new_session_token() : std::nullopt;
  if (token) {
    if (d.sessions->add(*token, d.session_generation)) {
      d.throttle->succeeded(peer);
      return redirect_response("/", {{"Set-Cookie", login_cookie(*token)}});
    }
    // The password was right for a record that has been replaced or cleared
    // while this login waited: it is no longer the password.
    return redirect_response("/login?e=1");
  }
  if (ok) return http::json_error(500, tr("派生密码失败"));  // no random bytes for a token
  d.throttle->failed(peer);
  d.clock->sleep_for(kFailurePause);
  return redirect_response("/login?e=1");
}

HttpResponse logout(const RouteDeps& d, const HttpRequest& req) {
  if (auto token = session_cookie(req.headers)) d.sessions->remove(*token);
  return redirect_response("/login", {{"Set-Cookie", std::string(kLogoutCookie)}});
}

HttpResponse list(const RouteDeps& d, const HttpRequest& req, bool state) {
  if (!d.list) return not_found();
  ListQuery q;
  q.state = state;
  if (state) {
    q.limit = 0;
  } else {
    auto num = [&req](std::string_view name) -> std::optional<std::uint64_t> {
      auto v = http::query_param(req, name);
      return v ? parse_index(*v) : std::nullopt;
    };
    q.root = num("root");
    q.offset = num("offset").value_or(0);
    q.limit = num("limit").value_or(kDefaultLimit);
    q.force = http::query_param(req, "force") == std::optional<std::string>("1");
  }
  return HttpResponse::raw(200, d.list(d.app, q), http::kJsonType);
}

// The record is read afresh for every request, so a root removed in the
// settings stops being served at once; it is shared, not copied.
std::shared_ptr<const AppPrefs> prefs_of(const RouteDeps& d) {
  return prefs::load_prefs_shared(kernel::config_dir_of(d.app));
}

// The file route's answer: a refusal of the file answer passes on as it is
// given; the browser may keep a file for ten minutes.
HttpResponse file_answer(http::FileResult res) {
  if (auto* f = std::get_if<http::FileFailure>(&res)) return http::json_error(f->status, f->message);
  return http::file_response(std::get<http::FileReply>(std::move(res)),
                             {{"Cache-Control", "private, max-age=600"}, {"X-Content-Type-Options", "nosniff"}});
}

}  // namespace

HttpResponse redirect_response(std::string_view location, http::HeaderList extra) {
  http::HeaderList h;
  h.emplace_back("Location", std::string(location));
  for (auto& e : extra) h.push_back(std::move(e));
  return HttpResponse::raw(303, "", http::kTextType, std::move(h));
}

HttpResponse media_require_login(const HttpRequest& req) {
  for (const auto& [name, value] : req.headers)
    if (name == "accept" && text::ascii_lower(value).find("text/html") != std::string::npos)
      return redirect_response("/login");
  if (req.path == "/") return redirect_response("/login");
  return http::json_error(401, tr("需要先登录"));
}

std::string form_password(std::string_view body) {
  std::string text = text::utf8_lossy(body);
  std::string_view rest = text;
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "password") {
      std::string v(piece.substr(eq + 1));
      for (char& c : v)
        if (c == '+') c = ' ';
      return http::percent_decode(v);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return "";
}

std::optional<std::uint64_t> parse_index(std::string_view s) {
  unsigned long long n = 0;
  if (!text::parse_u64(s, n)) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

HttpResponse media_serve_file(const std::vector<MediaRoot>& roots, const http::HeaderList& headers,
                              std::uint64_t root, const std::string& rel) {
  if (root >= roots.size()) return no_media();
  std::optional<std::string_view> range;
  for (const auto& [name, value] : headers)
    if (name == "range") {
      range = value;
      break;
    }
  // With no link on the way the resolved name ends as `rel` does, so only
  // a name of a media kind can take the short way.
  if (medialib::media_kind(last_component(rel)))
    if (auto f = http::open_plain(roots[root].path, rel))
      return file_answer(http::serve_open_file_stream(f->fd.release(), f->st, rel, range));
  auto r = http::resolve_in_root(roots[root].path, rel);
  if (!r) return outside();
  if (!medialib::media_kind(last_component(r->file))) return outside();
  // The resolved file, opened beneath the resolved root without following a
  // link: the file checked, or a refusal when a folder was swapped since.
  return file_answer(http::serve_local_file_stream(r->file, range, r->root));
}

HttpResponse media_serve_thumb(const std::vector<MediaRoot>& roots, const ThumbnailFn& thumbnail, std::uint64_t root,
                               const std::string& rel) {
  if (root >= roots.size()) return no_media();
  auto r = http::resolve_in_root(roots[root].path, rel);
  if (!r) return outside();
  if (!medialib::media_kind(last_component(r->file))) return outside();
  std::optional<std::string> jpeg = thumbnail ? thumbnail(r->file) : std::nullopt;
  if (!jpeg) return no_media();
  return HttpResponse::raw(200, std::move(*jpeg), "image/jpeg",
                           {{"Cache-Control", "private, max-age=86400"}, {"X-Content-Type-Options", "nosniff"}});
}

HttpResponse media_route(const RouteDeps& d, const HttpRequest& req, const StoredAuth& auth, const std::string& peer) {
  std::vector<std::string> seg = http::path_segments(req.path);
  bool logged_in = false;
  if (auto token = session_cookie(req.headers)) logged_in = d.sessions->check(*token);

  const bool post = req.method == "POST";
  const bool get = req.method == "GET";
  auto is = [&seg](std::initializer_list<std::string_view> want) {
    if (seg.size() != want.size()) return false;
    size_t i = 0;
    for (auto w : want)
      if (seg[i++] != w) return false;
    return true;
  };

  if (post && is({"logout"})) return logout(d, req);
  if (post && is({"login"})) return login(d, req, auth, peer);
  if (!get) return not_found();

  if (seg.empty()) {
    if (!logged_in) return media_require_login(req);
    return HttpResponse::raw(200, std::string(embedded::media_app_html()), http::kHtmlType);
  }
  if (is({"login"})) {
    if (logged_in) return redirect_response("/");
    return HttpResponse::raw(200, std::string(embedded::media_login_html()), http::kHtmlType);
  }
  if (is({"login.js"})) return HttpResponse::raw(200, std::string(embedded::media_login_js()), kJsType);
  if (is({"app.js"})) return HttpResponse::raw(200, std::string(embedded::media_app_js()), kJsType);
  if (is({"app.css"})) return HttpResponse::raw(200, std::string(embedded::media_app_css()), kCssType);
  if (is({"app", "i18n"})) return HttpResponse::raw(200, std::string(embedded::en_json()), http::kJsonType);
  if (is({"api", "state"}) || is({"api", "items"})) {
    if (!logged_in) return media_require_login(req);
    return list(d, req, seg[1] == "state");
  }
  if ((seg[0] == "m" || seg[0] == "t") && seg.size() >= 2) {
    if (!logged_in) return media_require_login(req);
    auto root = parse_index(seg[1]);
    if (!root) return no_media();
    std::string rel;
    for (size_t i = 2; i < seg.size(); ++i) {
      if (i > 2) rel += '/';
      rel += seg[i];
    }
    auto prefs = prefs_of(d);
    if (seg[0] == "m") return media_serve_file(prefs->mediaRoots, req.headers, *root, rel);
    return media_serve_thumb(prefs->mediaRoots, d.thumbnail, *root, rel);
  }
  return not_found();
}

}  // namespace tavix::mediaweb
