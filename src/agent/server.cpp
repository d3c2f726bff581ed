#include "agent/server.h"

#include <unistd.h>

#include <algorithm>

#include "agent/discovery.h"
#include "agent/router.h"
#include "agent/token.h"
#include "core/log.h"
#include "history/history.h"
#include "prefs/prefs_file.h"

namespace tavix::agent {
namespace {

// How the API's connections are served: loopback only, a port the system
// picks, 20 s for a request to arrive and for each read and write; the
// answers that wait on nothing are written from the loop that read them;
// a body is read only for a route that takes one, once `token` has passed.
http::ServerOptions server_options(const std::string& token) {
  http::ServerOptions o;
  o.bind_address = "127.0.0.1";
  o.head_deadline = kReadDeadline;
  o.request_deadline = std::max<std::chrono::milliseconds>(o.request_deadline, kReadDeadline);
  o.io_timeout = kReadDeadline;
  o.cannot_block = answers_at_once;
  o.body_limit = [token](const http::HttpRequest& head) { return body_limit(head, token); };
  o.log_tag = "agent";
  o.thread_name = "dock-agent";
  return o;
}

}  // namespace

AgentServer::AgentServer(AgentServices services, AgentServerOptions options)
    : svc_(std::move(services)),
      opts_(std::move(options)),
      help_(help_text(svc_.version)),
      listener_(http::ListenerOptions{opts_.listen, kExitWait, nullptr}) {
  if (opts_.pid == 0) opts_.pid = static_cast<std::int64_t>(::getpid());
  if (!opts_.unix_seconds) opts_.unix_seconds = system_seconds;
}

AgentServer::~AgentServer() { stop_at_exit(); }

void AgentServer::start(const kernel::AppHandle& app) {
  if (!prefs::load_prefs(kernel::config_dir_of(app)).agentEnabled) {
    stop();
    return;
  }
  http::Listener::Locked l = listener_.lock();
  if (l.closed() || l.running()) return;

  auto token = new_token();
  if (!token.ok()) {
    log_line("agent", "无法生成令牌：" + token.error());
    return;
  }
  http::ListenPlan plan;
  plan.options = server_options(*token);
  RouteContext ctx{app, &svc_, &help_};
  http::Handler handler = [ctx, tok = *token](http::HttpRequest& req, http::Connection&) -> std::optional<http::HttpResponse> {
    return answer(ctx, req, tok);
  };
  auto port = l.start(std::move(plan), std::move(handler));
  if (!port.ok()) {
    // An agent.json of an earlier process stays where it is.
    log_line("agent", "无法监听本机端口：" + port.error());
    return;
  }
  if (!opts_.discovery.empty()) {
    Discovery d{opts_.pid, *port, opts_.unix_seconds(), *token, svc_.version};
    Status w = write_discovery(opts_.discovery, d);
    if (!w.ok()) log_line("agent", "无法写入 " + opts_.discovery.string() + "：" + w.error());
  }
  log_line("agent", "本机控制通道监听 127.0.0.1:" + std::to_string(*port));
}

void AgentServer::stop_locked(http::Listener::Locked& l) {
  (void)l.stop();
  if (!opts_.discovery.empty()) remove_discovery(opts_.discovery);
}

void AgentServer::stop() {
  http::Listener::Locked l = listener_.lock();
  stop_locked(l);
}

void AgentServer::close() {
  http::Listener::Locked l = listener_.lock();
  stop_locked(l);
  l.close();
}

void AgentServer::stop_at_exit() {
  close();
  // Outside the lock: an answer that turns the API off waits for it.
  listener_.stop_at_exit();
}

}  // namespace tavix::agent
