// The agent API's server: while `agentEnabled` is on, an HTTP server on
// 127.0.0.1 with a port the system picks and a token made afresh at every
// start, both published in agent.json (discovery.h). Clients are AI coding
// agents and the installed command-line client.
//
// The shared HTTP layer's loop, caps and deadlines serve the connections;
// a peer that sends nothing is closed after 20 s without an answer. One
// connection carries one request and one answer. The lifecycle is the
// shared listener's (http/listener.h).
//
// Threads: start(), stop(), close() and stop_at_exit() may be called from
// any thread, also from a request of this API itself (PUT /prefs that
// switches it off: the answer still goes out). The listener's lock is held
// across the whole of a start and of a stop, agent.json included, so starts
// that overlap (a page command and a save through the API) never leave two
// listeners. A start while a server runs changes nothing: port, token and
// agent.json stay. A stopped server's running answers finish on their own;
// at exit every server is given at most kExitWait for them, then their
// sockets are shut.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/services.h"
#include "core/result.h"
#include "http/listener.h"
#include "kernel/commands.h"

namespace tavix::agent {

// A silent client is closed after this long.
inline constexpr std::chrono::seconds kReadDeadline{20};
// At exit, the longest wait for running answers.
inline constexpr std::chrono::seconds kExitWait{2};

struct AgentServerOptions {
  std::filesystem::path discovery;  // agent.json; empty: the local folder is unknown, no file
  std::int64_t pid = 0;             // 0: this process's
  std::function<std::uint64_t()> unix_seconds;  // empty: the system clock
  // Binds and starts the listener; empty: http::HttpServer::start. Tests
  // inject a failure here.
  http::Listen listen;
};

class AgentServer {
 public:
  AgentServer(AgentServices services, AgentServerOptions options);
  ~AgentServer();  // stop_at_exit()
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Filled in while the modules install, before any start.
  AgentServices& services() { return svc_; }

  // Makes the server match the stored preferences: off runs stop(); on
  // starts a server unless one runs. Failures are logged ("[agent] …").
  void start(const kernel::AppHandle& app);
  // Ends accepting at once if a server runs, and deletes agent.json in
  // every case. Running answers finish.
  void stop();
  // The exit request: stop(), and later starts do nothing.
  void close();
  // The exit: close(), then waits at most kExitWait (from the first close)
  // for the answers of every server this object started, shuts what still
  // runs and joins.
  void stop_at_exit();

  // The bound port; 0 while no server runs.
  std::uint16_t port() const { return listener_.port(); }
  const std::filesystem::path& discovery_path() const { return opts_.discovery; }

 private:
  void stop_locked(http::Listener::Locked& l);

  AgentServices svc_;
  AgentServerOptions opts_;
  std::string help_;  // GET /help, built once
  http::Listener listener_;
};

}  // namespace tavix::agent
