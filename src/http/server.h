// A small HTTP/1.1 server loop shared by the program's servers: one request
// per connection, then close.
//
// Threads: `loop_threads` loop threads per server accept connections and read
// requests with epoll, so a peer that sends slowly holds a descriptor and a
// buffer but no thread. A complete request runs its handler on a handler
// thread (kept for reuse a while), which writes the answer and closes; a loop
// thread that watches no other connection runs the handler itself, as long
// as another loop thread stays free to accept. Limits: at most
// `max_connections` at once, and at most `max_connections_per_peer` from one
// peer address (kept below the first). At either cap the oldest connection
// whose request head is still incomplete is closed to make room, so peers
// that open connections and go quiet cannot lock others out; only when every
// connection has its head is a new one closed as soon as it is accepted (the
// system holds a connection until its first bytes arrive). A request head
// must arrive within `head_deadline` of the accept and the whole request
// within `request_deadline`; the answer must be written within
// `response_deadline`. start()/stop() may be called from any thread, but not
// concurrently for one server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "http/message.h"
#include "http/stream.h"

namespace tavix::http {

struct ServerOptions {
  std::string bind_address = "127.0.0.1";  // "0.0.0.0" for a LAN server
  uint16_t port = 0;                       // 0: the system chooses
  size_t max_connections = 128;
  // Kept below max_connections (at most three quarters of it).
  size_t max_connections_per_peer = 32;
  // Threads that accept connections and read requests; they share the
  // listening socket and the connection cap.
  size_t loop_threads = 2;
  std::chrono::milliseconds head_deadline{std::chrono::seconds(10)};  // at most request_deadline
  std::chrono::milliseconds request_deadline{std::chrono::seconds(30)};
  std::chrono::milliseconds response_deadline{std::chrono::seconds(120)};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(20)};  // one read or write
  // Refuse a Host header that is not an address, "localhost" or this
  // machine's name. On for the servers that listen on the LAN.
  bool check_host = false;
  std::string log_tag = "http";
  std::string thread_name = "dock-http";  // at most 15 bytes are kept
};

// The handler's view of its connection.
class Connection {
 public:
  Connection(int fd, std::string peer, std::chrono::milliseconds io_timeout)
      : stream_(fd, io_timeout), peer_(std::move(peer)) {}
  SocketStream& stream() { return stream_; }
  const std::string& peer_address() const { return peer_; }
  // For a connection that goes on in its own protocol after the answer (a
  // WebSocket): no deadline applies from now on, only the I/O time-out.
  void clear_deadline() { stream_.set_deadline(std::nullopt); }

 private:
  SocketStream stream_;
  std::string peer_;
};

// Answers one request. Returns the response to write, or nothing when the
// handler has written to the connection itself (an upgrade). Runs on the
// connection's own thread; it must not throw.
using Handler = std::function<std::optional<HttpResponse>(HttpRequest& request, Connection& conn)>;

class HttpServer {
 public:
  // Binds, listens and starts the loop thread; fails with the system's text.
  static Result<std::unique_ptr<HttpServer>> start(ServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // Connections accepted and not yet closed.
  size_t active_connections() const;
  // Stops accepting, drops requests still arriving, cuts the connections of
  // running handlers short and waits for them to end: at most 2 s for those
  // on handler threads; one that a loop thread runs itself and that is busy
  // with something other than its connection is waited for. Idempotent.
  void stop();

  struct Shared;

 private:
  HttpServer() = default;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavix::http
