#include "mediaweb/router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/unique_fd.h"
#include "filesearch/file_response.h"
#include "filesearch/open_beneath.h"
#include "http/request_util.h"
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

// Component by component, so /photos2 is not inside /photos. Both are
// resolved paths: absolute, no "." or "..", no doubled or trailing "/".
bool inside(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// The name the system reached when it opened `fd`: the path with every link,
// "." and ".." resolved, as realpath gives it. One walk of the path where
// realpath reads every prefix back as a possible link.
std::optional<std::string> name_of(int fd) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  ssize_t n = ::readlink(proc, name, sizeof name);
  if (n > 0 && static_cast<size_t>(n) < sizeof name && name[0] == '/') return std::string(name, static_cast<size_t>(n));
  return std::nullopt;
}

// realpath, for a system without /proc (or a name it cannot give).
std::optional<std::string> real_path(const std::string& path, struct stat* st) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  if (st && ::stat(out.c_str(), st) != 0) return std::nullopt;
  return out;
}

// A path opened without reading it (O_PATH: a FIFO is not opened for reading,
// a device not at all) and its resolved name; nothing when a part of it does
// not exist. `fd` is left open when the name came from it.
std::optional<std::string> open_resolved(const std::string& path, UniqueFd& fd, struct stat* st) {
  fd.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  if (st && ::fstat(fd.get(), st) != 0) return std::nullopt;
  if (auto name = name_of(fd.get())) return name;
  fd.reset();
  return real_path(path, st);
}

// A regular file resolved inside a resolved root. `fd` holds the file the
// checks were made on when the name came from it, and it is that file that
// is then read, whatever is renamed or swapped after the check.
struct Opened {
  Resolved names;
  UniqueFd fd;
  struct stat st{};
};

bool open_in_root(const std::string& root, const std::string& rel, Opened& out) {
  if (root.empty() || root.find('\0') != std::string::npos || rel.find('\0') != std::string::npos) return false;
  UniqueFd root_fd;
  auto canon_root = open_resolved(root, root_fd, nullptr);
  if (!canon_root) return false;
  // A rel that is itself absolute replaces the root, as joining does; the
  // check below then refuses it unless it lies inside.
  std::string joined = rel.starts_with('/') ? rel : root + (root.ends_with('/') ? "" : "/") + rel;
  auto canon = open_resolved(joined, out.fd, &out.st);
  if (!canon) return false;
  if (!inside(*canon, *canon_root)) return false;
  if (!S_ISREG(out.st.st_mode)) return false;
  out.names = Resolved{std::move(*canon), std::move(*canon_root)};
  return true;
}

// A name below a root with no "", "." or ".." part: with no link on the
// way, the root's canonical path followed by it is the file's.
bool plain_below(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// `name` (beneath `dir`, or absolute with AT_FDCWD) opened for reading, with
// no link anywhere on it: its kind is read first (a pipe is never opened for
// reading), and the file opened must be the one whose kind was read. -1
// otherwise, errno ELOOP when a link stood on the way.
int open_regular_without_links(int dir, const std::string& name, struct stat& st) {
  struct stat before{};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(before.st_mode)) {  // a final link included: its target's name is the canonical one
    errno = EINVAL;
    return -1;
  }
  constexpr int kRead = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  UniqueFd file(dir == AT_FDCWD ? filesearch::open_without_links(name, kRead)
                                : filesearch::open_below_without_links(dir, name, kRead));
  if (!file.ok()) return -1;
  if (::fstat(file.get(), &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return file.release();
}

// The usual file request, a plain name under the root with no link on the
// way, answered without asking the system for canonical names: with no link
// and no ".." in `rel`, the file reached is the root's canonical path
// followed by `rel`, inside the root, exactly the file the canonical check
// would accept. The joined path is tried first; when a link stands on it,
// perhaps only in the root's own path, `rel` is opened beneath the root's
// descriptor. -1 when the request needs the full resolution (a link below
// the root, a missing file, anything unusual); else the descriptor, opened
// for reading, and its facts.
int open_plain(const std::string& root, const std::string& rel, struct stat& st) {
  if (!plain_below(rel) || root.empty() || root.find('\0') != std::string::npos) return -1;
  if (root.starts_with('/')) {
    int fd = open_regular_without_links(AT_FDCWD, root + (root.ends_with('/') ? "" : "/") + rel, st);
    if (fd >= 0 || errno != ELOOP) return fd;
  }
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return -1;
  return open_regular_without_links(dir.get(), rel, st);
}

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

HttpResponse file_answer(filesearch::FileResult res) {
  if (auto* f = std::get_if<filesearch::FileFailure>(&res)) return http::json_error(f->status, f->message);
  auto& ok = std::get<filesearch::FileReply>(res);
  http::HeaderList h = {{"Accept-Ranges", "bytes"},
                        {"Cache-Control", "private, max-age=600"},
                        {"X-Content-Type-Options", "nosniff"}};
  if (ok.content_range) h.emplace_back("Content-Range", *ok.content_range);
  HttpResponse out = HttpResponse::raw(ok.status, std::move(ok.body), ok.content_type, std::move(h));
  out.file = std::move(ok.file);
  return out;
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

std::optional<Resolved> resolve_in_root(const std::string& root, const std::string& rel) {
  Opened o;
  if (!open_in_root(root, rel, o)) return std::nullopt;
  return std::move(o.names);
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
  // With no link on the way the canonical name ends as `rel` does, so only
  // a name of a media kind can take the short way.
  struct stat plain_st{};
  if (medialib::media_kind(last_component(rel)))
    if (int fd = open_plain(roots[root].path, rel, plain_st); fd >= 0)
      return file_answer(filesearch::serve_open_file_stream(fd, plain_st, rel, range));
  Opened o;
  if (!open_in_root(roots[root].path, rel, o)) return outside();
  const Resolved& r = o.names;
  if (!medialib::media_kind(last_component(r.file))) return outside();
  // The file checked is the file read: opened for reading through the
  // descriptor the checks were made on. Without one (no /proc), it is opened
  // beneath the resolved root without following links, so a folder swapped
  // for a link after the check is refused.
  int readable = -1;
  if (o.fd.ok()) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", o.fd.get());
    readable = ::open(proc, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (readable < 0) return http::json_error(500, "打开失败：" + http::io_error_text(errno));
  }
  return file_answer(readable >= 0 ? filesearch::serve_open_file_stream(readable, o.st, r.file, range)
                                    : filesearch::serve_local_file_stream(r.file, range, r.root));
}

HttpResponse media_serve_thumb(const std::vector<MediaRoot>& roots, const ThumbnailFn& thumbnail, std::uint64_t root,
                               const std::string& rel) {
  if (root >= roots.size()) return no_media();
  auto r = resolve_in_root(roots[root].path, rel);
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
