// The lifecycle the program's servers (the agent API, the phone server, the
// media web app) share around HttpServer: the running server and the
// settings it was started with, the ports a start tries in order (then, when
// asked, one the system picks), a stop that ends accepting while the answers
// already running finish, the stopped servers kept until their last answer
// is out, and at exit one bounded wait for all of them, then a cut.
//
// A server's own rules (which ports, when to restart, what it writes when it
// starts or stops) stay with the server: it takes the lock (lock()), decides
// with running() and keeps(), and starts or stops through the Locked value,
// so one whole start or stop, the server's own files and hooks included, is
// one step under one lock. Starts that overlap never leave two servers.
//
// Threads: every member is safe from any thread, also from a handler of one
// of this listener's servers (an answer that switches its own server off is
// still written). The lock is held across one start or stop (binds and
// small files), never while a request is answered; the exit wait runs
// outside it, so an answer waiting for the lock can end. Not promised: a
// handler that outlives the exit wait is not waited for again until the
// listener itself goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "http/server.h"

namespace tavix::http {

// Binds and starts one server; HttpServer::start unless a test refuses binds.
using Listen = std::function<Result<std::unique_ptr<HttpServer>>(ServerOptions, Handler)>;

// `first` and the ports above it, `count` in all, leaving out those above
// 65535.
std::vector<std::uint16_t> port_run(std::uint16_t first, unsigned count);

// The options of a server on the LAN: every interface, the Host check on,
// `io` for a request to arrive and for each read and write. The caller adds
// its route table's rules.
ServerOptions lan_server_options(std::chrono::milliseconds io, std::string log_tag, std::string thread_name);

// What one start binds and serves with.
struct ListenPlan {
  // Address, caps, deadlines, where each request runs; its port is set for
  // each bind.
  ServerOptions options;
  std::vector<std::uint16_t> ports;  // tried in order
  bool system_pick = true;           // then port 0: the system picks one
  // Told of each candidate the system refused, with its text (not of the
  // system's pick). Runs under the lock.
  std::function<void(std::uint16_t port, const std::string& error)> refused;
  // What the server was started from: a start with other settings while a
  // server runs replaces it; with the same ones it keeps it.
  std::string settings;
  // Set when this server is stopped, before it ends accepting: its
  // handlers' view of their listener. May be null.
  std::shared_ptr<std::atomic<bool>> stopped;
};

struct ListenerOptions {
  Listen listen;  // empty: HttpServer::start
  // At exit, the longest wait for running answers, counted from close().
  std::chrono::milliseconds exit_wait = HttpServer::kExitWait;
  tavix::Clock* clock = nullptr;  // the exit wait's; nullptr: the real one
};

class Listener {
 public:
  class Locked;

  explicit Listener(ListenerOptions options = {});
  ~Listener();  // stop_at_exit()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The listener under its lock, for one whole start or stop.
  [[nodiscard]] Locked lock();

  // Each one step under the lock (see Locked).
  void stop();
  // The exit: close(), then at most exit_wait, counted from the first
  // close, for the answers of every server this listener started; what is
  // left then is cut. The wait runs outside the lock.
  void stop_at_exit();

  // The bound port; 0 while no server runs.
  std::uint16_t port() const { return port_.load(); }

 private:
  struct Running {
    std::unique_ptr<HttpServer> server;
    std::string settings;
    std::shared_ptr<std::atomic<bool>> stopped;
  };

  ListenerOptions opts_;
  std::mutex mu_;
  std::optional<Running> running_;
  // Stopped servers whose answers may still run; reaped when idle.
  std::vector<std::unique_ptr<HttpServer>> retired_;
  // Given their exit wait: kept, not waited for again, until this object goes.
  std::vector<std::unique_ptr<HttpServer>> exited_;
  bool closed_ = false;
  tavix::Clock::time_point closed_at_{};
  std::atomic<std::uint16_t> port_{0};
};

class Listener::Locked {
 public:
  Locked(Locked&&) = default;

  bool closed() const { return l_->closed_; }
  bool running() const { return l_->running_.has_value(); }
  // A server runs that was started with `settings`.
  bool keeps(std::string_view settings) const { return running() && l_->running_->settings == settings; }
  std::uint16_t port() const { return l_->port_.load(); }

  // A server for the plan: one already running with the same settings is
  // kept (its port returned); one with other settings is stopped first.
  // Otherwise the candidates are bound in order, then the system's pick
  // when the plan asks; the error is the last bind's text (or "closed"
  // after close()).
  Result<std::uint16_t> start(ListenPlan plan, Handler handler);
  // Ends accepting (the running answers finish) and keeps the server until
  // they are out. False when none ran.
  bool stop();
  // stop(), and every later start does nothing: the exit request's step.
  // The exit wait counts from the first one.
  void close();

 private:
  friend class Listener;
  explicit Locked(Listener& l) : l_(&l), g_(l.mu_) {}
  Listener* l_;
  std::unique_lock<std::mutex> g_;
};

}  // namespace tavix::http
