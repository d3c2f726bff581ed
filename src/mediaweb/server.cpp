#include "mediaweb/server.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/ui_state.h"
#include "http/request_util.h"
#include "i18n/i18n.h"
#include "json/strict.h"
#include "prefs/prefs_file.h"

namespace tavix::mediaweb {
namespace {

// The pages and the files are answered where they are read: they wait on
// nothing but the local disk. Logins (a derivation, a pause), listings (a
// scan) and thumbnails (a thumbnailer) get a thread of their own.
// Judged on the segments the router matches, so an encoded or doubled
// slash ("/%74/…", "//api/…") cannot bring a scan or a thumbnail onto a loop.
bool answers_at_once(const http::HttpRequest& r) {
  if (r.method != "GET") return false;
  std::vector<std::string> seg = http::path_segments(r.path);
  return seg.empty() || (seg[0] != "api" && seg[0] != "t");
}

}  // namespace

MediaWebServer::MediaWebServer(MediaWebOptions options)
    : opts_(std::move(options)), shared_(std::make_shared<Shared>(opts_.unix_seconds)) {
  if (!opts_.clock) opts_.clock = &real_clock();
  if (!opts_.net) opts_.net = &http::system_network_facts();
  if (!opts_.listen) opts_.listen = http::HttpServer::start;
}

MediaWebServer::~MediaWebServer() { stop_at_exit(); }

std::string MediaWebServer::mediaweb_path(const kernel::AppHandle& app) const {
  const auto& local = kernel::local_dir_of(app);
  return local.empty() ? std::string() : (local / kAuthFile).string();
}

void MediaWebServer::sync(const kernel::AppHandle& app) {
  AppPrefs prefs = prefs::load_prefs(kernel::config_dir_of(app));
  if (opts_.roots_changed) opts_.roots_changed(app);
  std::optional<StoredAuth> auth = load_media_auth(mediaweb_path(app));
  const bool wanted = prefs.mediaWebEnabled && auth.has_value();
  const std::string key = credential_key(auth);

  std::lock_guard g(mu_);
  if (closed_) return;
  // A server whose sessions were emptied after it started adds no session
  // again (its logins would all fail): a password command empties them
  // between writing the record and its sync, and another save's sync can
  // have started this server on the new record in that gap.
  if (server_ && prefs.mediaWebPort == port_setting_ && wanted && key == credential_ &&
      session_generation_ == shared_->sessions.generation())
    return;
  stop_locked();
  if (!wanted) return;

  // Stopped servers whose last answer is out.
  std::erase_if(retired_, [](const auto& s) { return s->active_connections() == 0; });

  http::ServerOptions o;
  o.bind_address = "0.0.0.0";
  o.check_host = true;
  o.head_deadline = kIoDeadline;
  o.request_deadline = kIoDeadline;
  o.io_timeout = kIoDeadline;
  o.cannot_block = answers_at_once;
  o.log_tag = "medialib";
  o.thread_name = "dock-mediaweb";

  RouteDeps deps;
  deps.app = app;
  deps.sessions = &shared_->sessions;
  // Read after stop_locked emptied the store: a login still being answered
  // by the server just stopped can no longer add a session this one accepts.
  deps.session_generation = shared_->sessions.generation();
  deps.throttle = &shared_->throttle;
  deps.clock = opts_.clock;
  deps.thumbnail = opts_.thumbnail;
  deps.list = opts_.list;
  const UiState* ui = app.ui;
  http::Handler handler = [deps, record = *auth, ui, keep = shared_](http::HttpRequest& req,
                                                     http::Connection& conn) -> std::optional<http::HttpResponse> {
    // The answers' texts speak the program's language.
    (void)keep;
    UiScope scope(ui);
    return media_route(deps, req, record, conn.peer_address());
  };

  std::vector<std::uint16_t> ports;
  const std::uint32_t first = prefs.mediaWebPort == 0 ? kDefaultPort : prefs.mediaWebPort;
  for (std::uint32_t p = first; p < first + kPortsTried && p <= 65535; ++p) ports.push_back(static_cast<std::uint16_t>(p));
  ports.push_back(0);

  std::unique_ptr<http::HttpServer> started;
  for (std::uint16_t port : ports) {
    o.port = port;
    auto s = opts_.listen(o, handler);
    if (s.ok()) {
      started = std::move(s).value();
      break;
    }
  }
  if (!started) {
    {
      std::lock_guard sg(state_mu_);
      error_ = tr("无法监听局域网端口");
    }
    log_line("medialib", "无法监听局域网端口");
    return;
  }
  server_ = std::move(started);
  credential_ = key;
  port_setting_ = prefs.mediaWebPort;
  session_generation_ = deps.session_generation;
  std::uint16_t port = server_->port();
  {
    std::lock_guard sg(state_mu_);
    state_ = State{true, port};
    error_.clear();
  }
  log_line("medialib", "媒体库网页监听 0.0.0.0:" + std::to_string(port));
}

void MediaWebServer::stop_locked() {
  if (server_) {
    server_->stop();
    retired_.push_back(std::move(server_));
  }
  credential_.clear();
  {
    std::lock_guard sg(state_mu_);
    state_ = State{};
  }
  shared_->sessions.clear();
}

void MediaWebServer::stop() {
  std::lock_guard g(mu_);
  stop_locked();
}

void MediaWebServer::stop_at_exit() {
  std::vector<std::unique_ptr<http::HttpServer>> all;
  {
    std::lock_guard g(mu_);
    stop_locked();
    closed_ = true;
    all.swap(retired_);
  }
  for (auto& s : all) s->stop_within(kExitWait);
}

MediaWebServer::State MediaWebServer::state() const {
  std::lock_guard sg(state_mu_);
  return state_;
}

std::string MediaWebServer::last_error() const {
  std::lock_guard sg(state_mu_);
  return error_;
}

std::string MediaWebServer::url() const {
  State s = state();
  if (!s.running) return "";
  // The address is asked for outside every lock.
  std::string ip = opts_.net->default_route_ip().value_or("127.0.0.1");
  return "http://" + ip + ":" + std::to_string(s.port) + "/";
}

std::string media_web_status(MediaWebServer& s, const kernel::AppHandle& app, const LibraryCounts& counts) {
  AppPrefs prefs = prefs::load_prefs(kernel::config_dir_of(app));
  bool has_password = load_media_auth(s.mediaweb_path(app)).has_value();
  MediaWebServer::State st = s.state();
  std::string url = st.running ? s.url() : std::string();
  std::uint16_t port = st.running ? st.port : prefs.mediaWebPort;
  std::string out = "{\"enabled\":";
  out += prefs.mediaWebEnabled ? "true" : "false";
  out += ",\"running\":";
  out += st.running ? "true" : "false";
  out += ",\"port\":" + std::to_string(port);
  out += ",\"url\":";
  json::append_string(out, url);
  out += ",\"hasPassword\":";
  out += has_password ? "true" : "false";
  out += ",\"rootCount\":" + std::to_string(counts.root_count);
  out += ",\"total\":" + std::to_string(counts.total);
  out += ",\"truncated\":";
  out += counts.truncated ? "true" : "false";
  out += ",\"error\":";
  json::append_string(out, s.last_error());
  out += "}";
  return out;
}

}  // namespace tavix::mediaweb
