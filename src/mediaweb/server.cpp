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

// How the browsers' connections are served: every interface, the Host check
// on, 20 s for a request to arrive and for each read and write; the pages
// and files are written from the loop that read them (the route table's
// rows say which).
http::ServerOptions server_options() {
  http::ServerOptions o = http::lan_server_options(kIoDeadline, "medialib", "dock-mediaweb");
  o.cannot_block = media_answers_at_once;
  o.body_limit = media_body_limit;
  return o;
}

// What a running server is kept for: the same port setting (0 and 38910
// differ), the same session store generation and the same record.
std::string server_settings(std::uint16_t port_setting, std::uint64_t generation, const std::string& credential) {
  return std::to_string(port_setting) + " " + std::to_string(generation) + " " + credential;
}

}  // namespace

MediaWebServer::MediaWebServer(MediaWebOptions options)
    : opts_(std::move(options)),
      shared_(std::make_shared<Shared>(opts_.unix_seconds)),
      listener_(http::ListenerOptions{opts_.listen, kExitWait, nullptr}) {
  if (!opts_.clock) opts_.clock = &real_clock();
  if (!opts_.net) opts_.net = &http::system_network_facts();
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

  http::Listener::Locked l = listener_.lock();
  if (l.closed()) return;
  // A server whose sessions were emptied after it started adds no session
  // again (its logins would all fail): a password command empties them
  // between writing the record and its sync, and another save's sync can
  // have started this server on the new record in that gap.
  if (wanted && l.keeps(server_settings(prefs.mediaWebPort, shared_->sessions.generation(), key))) return;
  stop_locked(l);
  if (!wanted) return;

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

  http::ListenPlan plan;
  plan.options = server_options();
  plan.ports = http::port_run(prefs.mediaWebPort == 0 ? kDefaultPort : prefs.mediaWebPort, kPortsTried);
  plan.settings = server_settings(prefs.mediaWebPort, deps.session_generation, key);
  auto port = l.start(std::move(plan), std::move(handler));
  if (!port.ok()) {
    {
      std::lock_guard eg(error_mu_);
      error_ = tr("无法监听局域网端口");
    }
    log_line("medialib", "无法监听局域网端口");
    return;
  }
  {
    std::lock_guard eg(error_mu_);
    error_.clear();
  }
  log_line("medialib", "媒体库网页监听 0.0.0.0:" + std::to_string(*port));
}

void MediaWebServer::stop_locked(http::Listener::Locked& l) {
  (void)l.stop();
  shared_->sessions.clear();
}

void MediaWebServer::stop() {
  http::Listener::Locked l = listener_.lock();
  stop_locked(l);
}

void MediaWebServer::close() {
  http::Listener::Locked l = listener_.lock();
  stop_locked(l);
  l.close();
}

void MediaWebServer::stop_at_exit() {
  close();
  listener_.stop_at_exit();
}

MediaWebServer::State MediaWebServer::state() const {
  std::uint16_t port = listener_.port();
  return State{port != 0, port};
}

std::string MediaWebServer::last_error() const {
  std::lock_guard eg(error_mu_);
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
