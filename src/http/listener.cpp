#include "http/listener.h"

#include <algorithm>

namespace tavix::http {

std::vector<std::uint16_t> port_run(std::uint16_t first, unsigned count) {
  std::vector<std::uint16_t> out;
  for (std::uint32_t p = first; p < std::uint32_t{first} + count && p <= 65535; ++p)
    out.push_back(static_cast<std::uint16_t>(p));
  return out;
}

ServerOptions lan_server_options(std::chrono::milliseconds io, std::string log_tag, std::string thread_name) {
  ServerOptions o;
  o.bind_address = "0.0.0.0";
  o.check_host = true;
  o.head_deadline = io;
  o.request_deadline = io;
  o.io_timeout = io;
  o.log_tag = std::move(log_tag);
  o.thread_name = std::move(thread_name);
  return o;
}

Listener::Listener(ListenerOptions options) : opts_(std::move(options)) {
  if (!opts_.listen) opts_.listen = HttpServer::start;
  if (!opts_.clock) opts_.clock = &real_clock();
}

Listener::~Listener() { stop_at_exit(); }

Listener::Locked Listener::lock() { return Locked(*this); }

void Listener::stop() { (void)lock().stop(); }

void Listener::stop_at_exit() {
  std::vector<std::unique_ptr<HttpServer>> all;
  tavix::Clock::time_point end;
  {
    Locked l = lock();
    l.close();
    all.swap(retired_);
    end = closed_at_ + opts_.exit_wait;
  }
  // One deadline for all: the answers have been finishing since the close.
  for (auto& s : all) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - opts_.clock->now());
    s->stop_within(std::max(left, std::chrono::milliseconds(0)));
  }
  // A handler still busy past the cut keeps its server's shared state; the
  // object itself goes with the listener, so this exit waits no longer.
  std::lock_guard g(mu_);
  for (auto& s : all) exited_.push_back(std::move(s));
}

Result<std::uint16_t> Listener::Locked::start(ListenPlan plan, Handler handler) {
  Listener& l = *l_;
  if (l.closed_) return err("closed");
  if (keeps(plan.settings)) return l.port_.load();
  (void)stop();
  // Stopped servers whose last answer is out. Never the one running this
  // call: a request of that server keeps its count above zero.
  std::erase_if(l.retired_, [](const auto& s) { return s->active_connections() == 0; });

  ServerOptions o = std::move(plan.options);
  if (!o.clock) o.clock = l.opts_.clock;
  std::vector<std::uint16_t> ports = std::move(plan.ports);
  if (plan.system_pick) ports.push_back(0);
  std::string error = "no port to try";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    o.port = ports[i];
    auto s = l.opts_.listen(o, handler);
    if (s.ok()) {
      std::uint16_t port = (*s)->port();
      l.running_ = Running{std::move(s).value(), std::move(plan.settings), std::move(plan.stopped)};
      l.port_.store(port);
      return port;
    }
    error = s.error();
    const bool pick = plan.system_pick && i + 1 == ports.size();
    if (!pick && plan.refused) plan.refused(ports[i], error);
  }
  return Error{error};
}

bool Listener::Locked::stop() {
  Listener& l = *l_;
  if (!l.running_) return false;
  Running r = std::move(*l.running_);
  l.running_.reset();
  // Before it ends accepting: what its handlers start from now on (a phone
  // session registering) sees the stop.
  if (r.stopped) r.stopped->store(true);
  r.server->stop();
  l.retired_.push_back(std::move(r.server));
  l.port_.store(0);
  return true;
}

void Listener::Locked::close() {
  (void)stop();
  Listener& l = *l_;
  if (l.closed_) return;
  l.closed_ = true;
  l.closed_at_ = l.opts_.clock->now();
}

}  // namespace tavix::http
