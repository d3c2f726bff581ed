// A small HTTP/1.1 server loop shared by the program's servers: one request
// per connection, then close.
//
// Threads: `loop_threads` loop threads per server accept connections and read
// requests with epoll, so a peer that sends slowly holds a descriptor and a
// buffer but no thread. A request whose answer cannot block (a file answer, a
// small JSON value; the server's `cannot_block` says which) is answered on
// the loop thread that read it, and its answer is written from there without
// waiting on the peer: a peer that reads slowly holds a descriptor and the
// answer, not the loop. Any other complete request runs its handler on a
// handler thread of the loop that read it (kept for reuse a while, each loop
// with its own queue, so loops never wait on each other), which writes the
// answer and closes; a loop thread that watches no other connection runs
// such a handler itself, as long as another loop thread stays free to
// accept.
//
// Limits. At most `max_connections` connections at once, and at most
// `max_connections_per_peer` from one peer address. When a newcomer finds
// either full, the server evicts (shuts down) one connection to make room:
// at the peer's own share one of that peer's connections; otherwise one from
// the address holding the most connections, never from another address that
// holds no more than the newcomer's (so a client from an address that holds
// none is not refused while any address holds a connection that may go, and
// no address pushes out a lighter one). Within that, a connection served on a
// loop (its request arriving, its answer going out, its unread body being
// drained) goes before one whose handler runs, and then the one that has
// made least progress: the longest since a byte of it was read or written,
// then the fewest bytes moved. A connection taken over by its handler (a
// WebSocket) is never evicted; when nothing else is left the newcomer is
// closed at once (the system holds a connection until its first bytes
// arrive). An evicted connection stops counting at once; a handler whose
// connection was evicted finds its reads and writes failing and ends when
// it returns.
//
// Deadlines, per phase; there is no keep-alive, so no idle phase. Head: the
// whole head within `head_deadline` of the accept. Body: within
// `request_deadline` of the accept, and after `body_grace` from the head's
// end at least `body_min_rate` bytes a second on average (a body trickled a
// byte every few seconds is cut once the grace is over); a body cut short is
// answered 400. Answer: within `response_deadline`, each wait for the socket
// at most `io_timeout`, and after `write_grace` at least `write_min_rate`
// bytes a second on average (one second's worth in hand), so a peer that
// does not read is cut; for an answer a handler thread writes, the grace
// starts when its handler returns. After an answer to a request whose body
// was not read, what the peer still sends of it is drained for at most two
// seconds, so the close does not reset the answer away. A peer that goes
// away mid-answer only fails that answer's write: the server's threads keep
// SIGPIPE blocked (a file is sent with sendfile, which cannot be told not to
// raise it), so the program needs no process-wide setting.
//
// Bodies. Once a head is whole, `body_limit` says how many body bytes the
// request may bring before any is read: a request whose route takes no body,
// or whose peer has not passed the route's first check, never makes the
// server hold one. A body is read in chunks of kBodyReadSize into one buffer
// of its announced length (allocated once, returned to the system when the
// connection ends: above the allocator's mmap threshold, which the program
// fixes at start, such a buffer is its own mapping).
//
// Host. An HTTP/1.1 request without a Host line, and any request with two or
// more, is answered 400 before its body is read, on every server; with
// `check_host` a Host name that is not this machine's is answered 403.
//
// Stopping: stop() ends accepting at once (a new connection is refused) and
// returns; connections already accepted are served to their end within
// their deadlines. stop_within() is the stop at exit: it also waits a bounded
// while for those answers, then cuts what is left. Both may be called from
// any thread, also from a handler of this server, and more than once. The
// server's shared state lives as long as its longest-running handler, so a
// handler that outlives the stop (or the server object) touches nothing
// freed; what the handler captures must outlive the handler as well. A connection
// taken over by its handler (Connection::clear_deadline(), a WebSocket)
// belongs to that handler's owner, who shuts it: no stop waits for it or
// cuts it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "http/message.h"
#include "http/stream.h"

namespace tavix::http {

struct ServerOptions {
  std::string bind_address = "127.0.0.1";  // "0.0.0.0" for a LAN server
  uint16_t port = 0;                       // 0: the system chooses
  size_t max_connections = 128;
  // The share of one peer address: at its share a newcomer from that address
  // displaces one of the address's own connections (or is refused when none
  // may go). Kept below max_connections (at most three quarters of it), so
  // the other addresses always keep room.
  size_t max_connections_per_peer = 32;
  // Threads that accept connections and read requests; they share the
  // listening socket and the connection cap.
  size_t loop_threads = 2;
  std::chrono::milliseconds head_deadline{std::chrono::seconds(10)};  // at most request_deadline
  std::chrono::milliseconds request_deadline{std::chrono::seconds(30)};  // head and body
  // After the head, the body may take this long at any pace; from then on it
  // must average body_min_rate bytes a second (0: no floor).
  std::chrono::milliseconds body_grace{std::chrono::seconds(5)};
  size_t body_min_rate = 1024;
  std::chrono::milliseconds response_deadline{std::chrono::seconds(120)};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(20)};  // one read or write
  // An answer may go out at any pace this long; from then on the peer must
  // take write_min_rate bytes a second on average (0: no floor).
  std::chrono::milliseconds write_grace{std::chrono::seconds(10)};
  size_t write_min_rate = 1024;
  // The most body bytes a request may bring, decided from its head alone
  // (its route takes a body and it passed the route's first check, such as a
  // token). 0: the body is not read; the request is dispatched at once with
  // an empty body, and after the answer what the peer still sends of it is
  // drained a short while before the close. A Content-Length above a
  // non-zero limit is answered 400 "请求体过大". Values above kMaxBodyBytes
  // count as kMaxBodyBytes. Empty: every request may bring up to
  // kMaxBodyBytes. Called on a loop thread once a head is whole; it must be
  // cheap.
  std::function<size_t(const HttpRequest& head)> body_limit;
  // Refuse a Host header that is not an address, "localhost" or this
  // machine's name. On for the servers that listen on the LAN.
  bool check_host = false;
  // Says which requests cannot block: their handler returns at once, waiting
  // on nothing but the local file system (a file answer, a small JSON value),
  // and answers with a response, never writing to the connection itself.
  // Those run on the loop thread that read the request, with no hand-over to
  // another thread. Empty: any request may block. Called on a loop thread;
  // it must be cheap (a look at the method and path).
  std::function<bool(const HttpRequest&)> cannot_block;
  // Says which requests take their connection over for a long time (a
  // WebSocket upgrade): their handler always runs on a handler thread of its
  // own, never on a loop thread, so the loops go on serving while it lasts.
  // Empty: none. Called on a loop thread; it must be cheap.
  std::function<bool(const HttpRequest&)> long_lived;
  // The clock of the exit stop's bounded wait (stop_within); nullptr: the
  // real one.
  tavix::Clock* clock = nullptr;
  std::string log_tag = "http";
  std::string thread_name = "dock-http";  // at most 15 bytes are kept
};

// The handler's view of its connection.
class Connection {
 public:
  // `taken_over`: set when the handler takes the connection over.
  Connection(int fd, std::string peer, std::chrono::milliseconds io_timeout,
             std::atomic<bool>* taken_over = nullptr)
      : stream_(fd, io_timeout), peer_(std::move(peer)), taken_over_(taken_over) {}
  SocketStream& stream() { return stream_; }
  const std::string& peer_address() const { return peer_; }
  // For a connection that goes on in its own protocol after the answer (a
  // WebSocket): no deadline applies from now on, only the I/O time-out, and
  // the server's stop leaves it to the handler's owner.
  void clear_deadline() {
    stream_.set_deadline(std::nullopt);
    stream_.set_write_floor({}, 0);
    if (taken_over_) taken_over_->store(true);
  }

 private:
  SocketStream stream_;
  std::string peer_;
  std::atomic<bool>* taken_over_;
};

// Answers one request. Returns the response to write, or nothing when the
// handler has written to the connection itself (an upgrade). Runs on the
// connection's own thread; it must not throw.
using Handler = std::function<std::optional<HttpResponse>(HttpRequest& request, Connection& conn)>;

// True on a loop thread of any HttpServer; for the checks that a handler
// which lasts (a WebSocket session) never runs there.
bool on_loop_thread();

class HttpServer {
 public:
  // Binds, listens and starts the loop thread; fails with the system's text.
  static Result<std::unique_ptr<HttpServer>> start(ServerOptions options, Handler handler);
  // stop_within(kExitWait), and lets go of the shared state; from one of
  // this server's own threads (a handler that drops its server) only stop().
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // Connections accepted and not yet closed.
  size_t active_connections() const;
  // Ends accepting at once: the listening socket stops listening, so a new
  // connection is refused, and one still in the system's accept queue is
  // reset. Requests still arriving and answers being written go on to their
  // end within their deadlines. Waits for nothing, so a handler may call it
  // (its own answer is still written). Idempotent.
  void stop();

  // The stop at exit: stop(), then waits at most `wait` for the connections
  // already accepted to end, then shuts the sockets of those left (their
  // handlers' reads and writes fail at once), closes the requests still
  // arriving and waits a short while more (kCutGrace) for the threads to
  // end. A handler busy with something other than its connection is not
  // waited for past that; it keeps the shared state alive until it ends.
  // Called from one of this server's handlers, it neither waits for nor cuts
  // that handler's connection. Connections taken over are neither waited for
  // nor cut.
  void stop_within(std::chrono::milliseconds wait);

  static constexpr std::chrono::milliseconds kExitWait{2000};
  static constexpr std::chrono::milliseconds kCutGrace{250};

  struct Shared;

 private:
  HttpServer() = default;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavix::http
