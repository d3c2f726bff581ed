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

AgentServer::AgentServer(AgentServices services, AgentServerOptions options)
    : svc_(std::move(services)), opts_(std::move(options)), help_(help_text(svc_.version)) {
  if (opts_.pid == 0) opts_.pid = static_cast<std::int64_t>(::getpid());
  if (!opts_.unix_seconds) opts_.unix_seconds = system_seconds;
  if (!opts_.listen) opts_.listen = http::HttpServer::start;
}

AgentServer::~AgentServer() { stop_at_exit(); }

void AgentServer::start(const kernel::AppHandle& app) {
  if (!prefs::load_prefs(kernel::config_dir_of(app)).agentEnabled) {
    stop();
    return;
  }
  std::lock_guard g(mu_);
  if (closed_ || server_) return;
  // Stopped servers whose last answer is out. Never the one running this
  // call: a request of this API keeps its own server's count above zero.
  std::erase_if(retired_, [](const auto& s) { return s->active_connections() == 0; });

  auto token = new_token();
  if (!token.ok()) {
    log_line("agent", "无法生成令牌：" + token.error());
    return;
  }
  http::ServerOptions o;
  o.bind_address = "127.0.0.1";
  o.port = 0;
  o.head_deadline = kReadDeadline;
  o.request_deadline = std::max<std::chrono::milliseconds>(o.request_deadline, kReadDeadline);
  o.io_timeout = kReadDeadline;
  o.cannot_block = answers_at_once;
  o.log_tag = "agent";
  o.thread_name = "dock-agent";
  RouteContext ctx{app, &svc_, &help_};
  http::Handler handler = [ctx, tok = *token](http::HttpRequest& req, http::Connection&) -> std::optional<http::HttpResponse> {
    return answer(ctx, req, tok);
  };
  auto server = opts_.listen(std::move(o), std::move(handler));
  if (!server.ok()) {
    // An agent.json of an earlier process stays where it is.
    log_line("agent", "无法监听本机端口：" + server.error());
    return;
  }
  server_ = std::move(server).value();
  std::uint16_t port = server_->port();
  port_.store(port);
  if (!opts_.discovery.empty()) {
    Discovery d{opts_.pid, port, opts_.unix_seconds(), *token, svc_.version};
    Status w = write_discovery(opts_.discovery, d);
    if (!w.ok()) log_line("agent", "无法写入 " + opts_.discovery.string() + "：" + w.error());
  }
  log_line("agent", "本机控制通道监听 127.0.0.1:" + std::to_string(port));
}

void AgentServer::stop_locked() {
  if (server_) {
    server_->stop();
    retired_.push_back(std::move(server_));
  }
  port_.store(0);
  if (!opts_.discovery.empty()) remove_discovery(opts_.discovery);
}

void AgentServer::stop() {
  std::lock_guard g(mu_);
  stop_locked();
}

void AgentServer::stop_at_exit() {
  std::vector<std::unique_ptr<http::HttpServer>> all;
  {
    std::lock_guard g(mu_);
    stop_locked();
    closed_ = true;
    all.swap(retired_);
  }
  // Outside the lock: an answer that turns the API off waits for it.
  for (auto& s : all) s->stop_within(kExitWait);
}

}  // namespace tavix::agent
