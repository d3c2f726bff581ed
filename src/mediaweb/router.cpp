#include "mediaweb/router.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "http/file_answer.h"
#include "http/request_util.h"
#include "http/root_file.h"
#include "http/routes.h"
#include "http/stream.h"
#include "i18n/i18n.h"
#include "medialib/media_kind.h"
#include "mediaweb/login.h"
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

http::Failure not_found() { return http::Failure{404, tr("没有这个页面")}; }
HttpResponse no_media() { return http::json_error(404, tr("没有这个媒体文件")); }
HttpResponse outside() { return http::json_error(403, tr("只能读取媒体目录里的文件")); }

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return text::utf8_valid(name) ? name : std::string();
}

HttpResponse login(const RouteDeps& d, const HttpRequest& req, const StoredAuth& auth, const std::string& peer) {
  return media_login(d, req, auth, peer);
}

HttpResponse logout(const RouteDeps& d, const HttpRequest& req) {
  if (auto token = session_cookie(req.headers)) d.sessions->remove(*token);
  return redirect_response("/login", {{"Set-Cookie", std::string(kLogoutCookie)}});
}

http::Reply list(const RouteDeps& d, const HttpRequest& req, bool state) {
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

namespace {

using http::Call;
using http::Failure;
using http::Reply;
using http::Runs;

// What the table's handlers are given: the routes' reach, the login record
// of this server, the client's address and whether it holds a session.
struct Here {
  const RouteDeps& d;
  const StoredAuth& auth;
  const std::string& peer;
  bool logged_in;
};
using Row = http::Route<Here>;

Reply compiled(std::string_view text, std::string_view type) { return HttpResponse::raw(200, std::string(text), type); }

Reply app_page(const Here&, const Call&) { return compiled(embedded::media_app_html(), http::kHtmlType); }

Reply login_page(const Here& h, const Call&) {
  if (h.logged_in) return redirect_response("/");
  return compiled(embedded::media_login_html(), http::kHtmlType);
}

Reply post_login(const Here& h, const Call& k) { return login(h.d, k.req, h.auth, h.peer); }
Reply post_logout(const Here& h, const Call& k) { return logout(h.d, k.req); }

template <bool state>
Reply listing(const Here& h, const Call& k) {
  return list(h.d, k.req, state);
}

// "/m/{root}/{rel...}" and "/t/{root}/{rel...}": the root index, then the
// file's name below it.
template <bool thumb>
Reply media_file(const Here& h, const Call& k) {
  auto root = parse_index(k.arg("root"));
  if (!root) return no_media();
  auto prefs = prefs_of(h.d);
  if (thumb) return media_serve_thumb(prefs->mediaRoots, h.d.thumbnail, *root, k.arg("rel"));
  return media_serve_file(prefs->mediaRoots, k.req.headers, *root, k.arg("rel"));
}

// A form of "password=…": a password is at most 512 bytes of UTF-8, each
// byte at most three when percent-encoded, with room for what a browser
// adds.
constexpr std::size_t kLoginBody = 4096;

// The routes; the first row that matches answers. Checked rows need a
// session (the gate below). The pages, scripts and files are answered
// where they are read: they wait on nothing but the local disk. Logins (a
// derivation, a pause), listings (a scan) and thumbnails (a thumbnailer) get
// a handler thread.
constexpr Row kRows[] = {
    {"POST", "/logout", Runs::OnHandler, 0, post_logout, http::Access::Open},
    {"POST", "/login", Runs::OnHandler, kLoginBody, post_login, http::Access::Open},
    {"GET", "/", Runs::AtOnce, 0, app_page},
    {"GET", "/login", Runs::AtOnce, 0, login_page, http::Access::Open},
    {"GET", "/login.js", Runs::AtOnce, 0,
     [](const Here&, const Call&) { return compiled(embedded::media_login_js(), kJsType); }, http::Access::Open},
    {"GET", "/app.js", Runs::AtOnce, 0, [](const Here&, const Call&) { return compiled(embedded::media_app_js(), kJsType); },
     http::Access::Open},
    {"GET", "/app.css", Runs::AtOnce, 0,
     [](const Here&, const Call&) { return compiled(embedded::media_app_css(), kCssType); }, http::Access::Open},
    {"GET", "/app/i18n", Runs::AtOnce, 0,
     [](const Here&, const Call&) { return compiled(embedded::en_json(), http::kJsonType); }, http::Access::Open},
    {"GET", "/api/state", Runs::OnHandler, 0, listing<true>},
    {"GET", "/api/items", Runs::OnHandler, 0, listing<false>},
    {"GET", "/m/{root}/{rel...}", Runs::AtOnce, 0, media_file<false>},
    {"GET", "/t/{root}/{rel...}", Runs::OnHandler, 0, media_file<true>},
};

std::optional<Reply> session_gate(const Here& h, const HttpRequest& req) {
  if (h.logged_in) return std::nullopt;
  return Reply(media_require_login(req));
}

Reply unrouted(const Here&, const HttpRequest&, std::span<const std::string>) { return not_found(); }

constexpr http::RouteTable<Here> kTable{kRows, session_gate, false, unrouted};

}  // namespace

std::vector<http::RouteInfo> media_route_rows() { return kTable.info(); }

bool media_answers_at_once(const HttpRequest& req) { return kTable.runs(req) == Runs::AtOnce; }

std::size_t media_body_limit(const HttpRequest& head) { return kTable.max_body(head); }

HttpResponse media_route(const RouteDeps& d, const HttpRequest& req, const StoredAuth& auth, const std::string& peer) {
  // Every request's session check also forgets the sessions that expired.
  bool logged_in = false;
  if (auto token = session_cookie(req.headers)) logged_in = d.sessions->check(*token);
  return *kTable.answer(Here{d, auth, peer, logged_in}, req);  // no media route takes its connection over
}

}  // namespace tavix::mediaweb
