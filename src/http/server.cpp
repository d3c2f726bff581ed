#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/owned_threads.h"
#include "http/host_check.h"
#include "http/request_reader.h"
#include "http/response_writer.h"
#include "i18n/i18n.h"

namespace tavix::http {

struct HttpServer::Shared {
  ServerOptions opt;
  Handler handler;
  std::string machine;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  OwnedThreads loops;  // the loop threads, joined by stop_within()
  size_t loops_left = 0;  // loop threads not yet ended (under mu)
  // Set together with the listening socket's shutdown (under mu): accepting
  // has ended.
  std::atomic<bool> stopping{false};
  // Set by the exit stop once its wait is over: loops close what they hold
  // and end, handlers not yet started are dropped.
  std::atomic<bool> cutting{false};

  mutable std::mutex mu;
  std::atomic<size_t> active{0};     // every accepted connection not yet closed
  std::atomic<size_t> free_loops{0};  // loop threads not running a handler
  // Descriptors owned by running handlers (under mu), each with its handler's
  // taken-over flag once the handler has started (before: nullptr).
  std::unordered_map<int, std::atomic<bool>*> handling;

  // What the connection caps consult (under conn_mu): the connections of each
  // peer address, and those whose head is still arriving, oldest first. An
  // entry marked evicted has been shut down and waits for its loop thread to
  // close it.
  struct HeadWait {
    int fd;
    std::string peer;
    bool evicted = false;
  };
  std::mutex conn_mu;
  std::unordered_map<std::string, size_t> per_peer;
  std::list<HeadWait> heads;
  size_t peer_cap = 1;

  // Handler threads are kept for a while after their request and reused:
  // creating a thread per request costs more than a small answer.
  struct Job {
    int fd;
    std::string peer;
    HttpRequest request;
  };
  std::deque<Job> jobs;  // complete requests no handler thread has taken yet
  size_t idle = 0;       // handler threads waiting for a job
  std::condition_variable work_cv;
  // Handler threads: at most one per connection, so the connection cap
  // bounds them. Stops never join them; one still busy keeps this state
  // alive, and these threads are joined when it goes.
  OwnedThreads handlers;

  ~Shared() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

namespace {

using Shared = HttpServer::Shared;

// What the calling thread is to a server: one of its loop or handler
// threads, and the connection whose handler it runs now (-1: none). A stop
// asked from a handler uses it to leave that handler's connection alone.
struct OwnThread {
  const Shared* server = nullptr;
  bool loop = false;
  int fd = -1;
};
thread_local OwnThread tl_own;

// A connection whose request is still arriving; owned by the loop thread.
struct Pending {
  Shared* shared = nullptr;
  int fd = -1;
  int epoll_fd = -1;  // the loop's epoll while registered there, else -1
  std::string peer;
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point deadline;
  // Its entry among the connections whose head is still arriving.
  std::optional<std::list<Shared::HeadWait>::iterator> head_wait;
  bool head_seen = false;
  bool done = false;

  void leave_heads() {
    if (!head_wait) return;
    std::lock_guard lock(shared->conn_mu);
    shared->heads.erase(*head_wait);
    head_wait.reset();
  }

  // Once the head is whole the connection is no longer one that makes room
  // for others, and the rest of the request deadline applies.
  void note_progress() {
    if (head_seen || !reader.head_complete()) return;
    head_seen = true;
    leave_heads();
    deadline = accepted + shared->opt.request_deadline;
  }

  // Leaves the loop: before the descriptor is closed or handed to a handler,
  // so the loop never hears of it again, and no cap picks it to make room.
  void finish() {
    leave_heads();
    done = true;
    if (epoll_fd >= 0) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    epoll_fd = -1;
  }
};

void name_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

// Closes after the answer without resetting it: stop sending, take what the
// peer still had in flight, then close, so unread input does not turn the
// close into a reset that could discard the answer at the peer.
void close_gently(int fd) {
  char sink[4096];
  // Usually nothing is left unread and a plain close sends no reset.
  if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    ::shutdown(fd, SHUT_WR);
    for (int i = 0; i < 16; ++i)
      if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  ::close(fd);
}

// Admits a new connection from `peer`. At the cap of all connections, or of
// this peer's, the oldest connection whose head is still incomplete (this
// peer's own when its share is full) is shut down to make room; its loop
// thread then closes it. Without one, the new connection is refused.
bool admit(Shared& s, const std::string& peer) {
  std::lock_guard lock(s.conn_mu);
  size_t& mine = s.per_peer[peer];
  bool peer_full = mine >= s.peer_cap;
  if (peer_full || s.active.load() >= s.opt.max_connections) {
    Shared::HeadWait* victim = nullptr;
    for (auto& h : s.heads) {
      if (!h.evicted && (!peer_full || h.peer == peer)) {
        victim = &h;
        break;
      }
    }
    if (!victim) {
      if (mine == 0) s.per_peer.erase(peer);
      return false;
    }
    victim->evicted = true;
    ::shutdown(victim->fd, SHUT_RDWR);
  }
  ++mine;
  s.active.fetch_add(1);
  return true;
}

void forget(Shared& s, const std::string& peer) {
  {
    std::lock_guard lock(s.conn_mu);
    auto it = s.per_peer.find(peer);
    if (it != s.per_peer.end() && --it->second == 0) s.per_peer.erase(it);
  }
  s.active.fetch_sub(1);
}

// A short answer from the loop thread (400, 403): one non-blocking write,
// since the loop must never wait on one peer.
void answer_now(Shared& s, int fd, const std::string& peer, const HttpResponse& r) {
  std::string bytes = response_head(r) + r.body;
  (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close_gently(fd);
  forget(s, peer);
}

// How long a handler thread without work waits for the next request.
constexpr auto kIdleThreadLife = std::chrono::seconds(30);
// How often the exit stop looks whether the answers it waits for are done.
constexpr std::chrono::milliseconds kStopPoll{5};

// Runs the handler of a connection, writes its answer and closes.
void run_handler(Shared* s, int fd, std::string peer, HttpRequest req) {
  const std::string who = peer;
  std::atomic<bool> taken_over{false};
  {
    std::lock_guard lock(s->mu);
    s->handling[fd] = &taken_over;
  }
  tl_own.fd = fd;
  {
    Connection conn(fd, std::move(peer), s->opt.io_timeout, &taken_over);
    conn.stream().set_deadline(Clock::now() + s->opt.response_deadline);
    std::optional<HttpResponse> resp;
    try {
      resp = s->handler(req, conn);
    } catch (const std::exception& e) {
      log_line(s->opt.log_tag, std::string("handler failed: ") + e.what());
      resp = json_error(500, "internal error");
    } catch (...) {
      log_line(s->opt.log_tag, "handler failed");
      resp = json_error(500, "internal error");
    }
    if (resp) (void)write_response(conn.stream(), *resp);
  }
  tl_own.fd = -1;
  {
    // Leave the set before the descriptor is closed, so that the exit stop
    // never shuts down a number the system has already handed out again.
    std::lock_guard lock(s->mu);
    s->handling.erase(fd);
  }
  close_gently(fd);
  forget(*s, who);
}

// Closes a connection whose handler never started (the exit stop came first).
// Under s.mu.
void drop_job_locked(Shared& s, Shared::Job& job) {
  s.handling.erase(job.fd);
  ::close(job.fd);
  forget(s, job.peer);
}

void handler_thread(std::shared_ptr<Shared> s) {
  name_thread(s->opt.thread_name);
  tl_own = {s.get(), false, -1};
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      bool got = s->work_cv.wait_for(lock, kIdleThreadLife,
                                     [&] { return !s->jobs.empty() || s->stopping.load(); });
      --s->idle;
      if (!got || s->jobs.empty()) return;
    }
    Shared::Job job = std::move(s->jobs.front());
    s->jobs.pop_front();
    if (s->cutting.load()) {
      drop_job_locked(*s, job);
      continue;
    }
    lock.unlock();
    run_handler(s.get(), job.fd, std::move(job.peer), std::move(job.request));
    lock.lock();
  }
}

// `alone`: the calling loop thread watches no other connection, so it may
// run the handler itself as long as another loop thread stays free to accept.
void dispatch(const std::shared_ptr<Shared>& s, Pending& p, bool alone) {
  HttpRequest req = p.reader.take();
  p.finish();
  if (s->opt.check_host) {
    auto host = req.header("host");
    if (host && !host_allowed(*host, s->machine)) {
      answer_now(*s, p.fd, p.peer, json_error(403, tr("不接受这个主机名")));
      return;
    }
  }
  if (alone && !s->stopping.load() && s->free_loops.fetch_sub(1) > 1) {
    // Running it here saves a hand-over to another thread per request.
    run_handler(s.get(), p.fd, std::move(p.peer), std::move(req));
    s->free_loops.fetch_add(1);
    return;
  }
  if (alone && !s->stopping.load()) s->free_loops.fetch_add(1);
  std::lock_guard lock(s->mu);
  // In the set from now on, so the exit stop finds it before its handler
  // starts.
  s->handling.emplace(p.fd, nullptr);
  s->jobs.push_back({p.fd, std::move(p.peer), std::move(req)});
  // Every job needs a thread of its own now: a handler may run long (a
  // WebSocket), so no job waits behind another.
  if (s->jobs.size() <= s->idle) {
    s->work_cv.notify_one();
    return;
  }
  if (Status st = s->handlers.start([s] { handler_thread(s); }); !st.ok()) {
    log_line(s->opt.log_tag, "no thread for a connection: " + st.error());
    std::string who = std::move(s->jobs.back().peer);
    s->jobs.pop_back();
    s->handling.erase(p.fd);
    ::close(p.fd);
    forget(*s, who);
  }
}

// Reads what has arrived. Each read asks for at most next_read_size() bytes,
// which keeps the head limit exact. True when the request is complete; the
// caller dispatches it.
bool read_some(const std::shared_ptr<Shared>& s, Pending& p) {
  char buf[kBodyReadSize];
  for (;;) {
    ssize_t n = ::recv(p.fd, buf, p.reader.next_read_size(), MSG_DONTWAIT);
    ParseState st;
    if (n > 0) {
      st = p.reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      st = p.reader.end_of_stream();
      if (st == ParseState::NeedMore) {
        p.finish();
        ::close(p.fd);
        forget(*s, p.peer);
        return false;
      }
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    } else {
      int e = errno;
      p.finish();
      answer_now(*s, p.fd, p.peer, json_error(400, io_error_text(e)));
      return false;
    }
    if (st == ParseState::Complete) return true;
    if (st == ParseState::Error) {
      p.finish();
      answer_now(*s, p.fd, p.peer, json_error(400, p.reader.error()));
      return false;
    }
    p.note_progress();
  }
}

// A request that did not arrive in time is dropped as a silent peer would be;
// one cut off inside its body is refused, never handed on shortened.
void expire(Shared& s, Pending& p) {
  p.finish();
  if (p.reader.end_of_stream() == ParseState::Error) {
    answer_now(s, p.fd, p.peer, json_error(400, p.reader.error()));
  } else {
    ::close(p.fd);
    forget(s, p.peer);
  }
}

std::string peer_text(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return buf;
}

size_t live(const std::vector<std::unique_ptr<Pending>>& pending) {
  return static_cast<size_t>(
      std::count_if(pending.begin(), pending.end(), [](const auto& p) { return !p->done; }));
}

// Accepts until the queue is empty. A complete request is handed to a
// handler thread, except the last one, which this thread may run itself once
// the queue is drained and it watches nothing else: nothing it accepted is
// left waiting behind that handler.
void accept_all(const std::shared_ptr<Shared>& s, int ep,
                std::vector<std::unique_ptr<Pending>>& pending, Clock::time_point& backoff_until) {
  std::unique_ptr<Pending> ready;
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log_line(s->opt.log_tag, "accept: " + io_error_text(errno));
        backoff_until = Clock::now() + std::chrono::milliseconds(100);
      }
      break;
    }
    std::string peer = peer_text(addr);
    if (!admit(*s, peer)) {
      ::close(fd);
      continue;
    }
    auto p = std::make_unique<Pending>();
    p->shared = s.get();
    p->fd = fd;
    p->peer = std::move(peer);
    p->accepted = Clock::now();
    p->deadline = p->accepted + std::min(s->opt.head_deadline, s->opt.request_deadline);
    if (read_some(s, *p)) {  // the request often arrives with the connection
      if (ready) dispatch(s, *ready, false);
      ready = std::move(p);
      continue;
    }
    if (p->done) continue;
    if (!p->head_seen) {
      std::lock_guard lock(s->conn_mu);
      p->head_wait = s->heads.insert(s->heads.end(), Shared::HeadWait{fd, p->peer});
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = p.get();
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
      log_line(s->opt.log_tag, "epoll: " + io_error_text(errno));
      p->finish();
      ::close(fd);
      forget(*s, p->peer);
      continue;
    }
    p->epoll_fd = ep;
    pending.push_back(std::move(p));
  }
  if (ready) dispatch(s, *ready, live(pending) == 0);
}

// Tags of the two fixed descriptors in a loop's epoll; connections carry
// their Pending's address.
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kListenTag = 2;

// The last loop thread to end closes the listening socket, which frees the
// port; before the stop that is left to the shared state's end, since
// stop() still shuts the socket down.
void loop_ended(Shared& s) {
  std::lock_guard lock(s.mu);
  if (--s.loops_left == 0 && s.stopping.load() && s.listen_fd >= 0) {
    ::close(s.listen_fd);
    s.listen_fd = -1;
  }
}

bool watch_listener(Shared& s, int ep) {
  // Exclusive: a new connection wakes one loop thread, not all of them.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenTag;
  return ::epoll_ctl(ep, EPOLL_CTL_ADD, s.listen_fd, &ev) == 0;
}

void loop(std::shared_ptr<Shared> s) {
  name_thread(s->opt.thread_name);
  tl_own = {s.get(), true, -1};
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event wake{};
  // Never drained: each write (the stop, the cut) is one edge that wakes
  // every loop thread once.
  wake.events = EPOLLIN | EPOLLET;
  wake.data.u64 = kWakeTag;
  if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, s->wake_fd, &wake) != 0 ||
      !watch_listener(*s, ep)) {
    log_line(s->opt.log_tag, "epoll: " + io_error_text(errno));
    if (ep >= 0) ::close(ep);
    loop_ended(*s);
    return;
  }
  std::vector<std::unique_ptr<Pending>> pending;
  Clock::time_point backoff_until{};
  bool listening = true;
  bool stop_seen = false;
  epoll_event events[64];
  for (;;) {
    if (s->cutting.load()) break;
    if (!stop_seen && s->stopping.load()) {
      // Accepting has ended; what this loop holds is served to its end.
      stop_seen = true;
      if (listening) ::epoll_ctl(ep, EPOLL_CTL_DEL, s->listen_fd, nullptr);
      listening = false;
    }
    if (stop_seen && pending.empty()) break;
    auto now = Clock::now();
    if (!stop_seen && !listening && now >= backoff_until) listening = watch_listener(*s, ep);
    Clock::time_point next =
        listening || stop_seen ? Clock::time_point::max() : backoff_until;
    for (auto& p : pending) next = std::min(next, p->deadline);
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
    }
    int n = ::epoll_wait(ep, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line(s->opt.log_tag, "epoll_wait: " + io_error_text(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (s->cutting.load()) break;

    // New connections first: a handler this thread runs itself must not
    // leave a connection it was told about waiting in the queue.
    bool incoming = false;
    for (int i = 0; i < n; ++i)
      if (events[i].data.u64 == kListenTag) incoming = true;
    if (incoming && listening && !s->stopping.load()) {
      accept_all(s, ep, pending, backoff_until);
      if (backoff_until > Clock::now()) {
        // Out of descriptors: stop listening for a moment instead of spinning.
        ::epoll_ctl(ep, EPOLL_CTL_DEL, s->listen_fd, nullptr);
        listening = false;
      }
    }
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag || tag == kListenTag) continue;
      auto* p = static_cast<Pending*>(events[i].data.ptr);
      if (!p->done && read_some(s, *p)) dispatch(s, *p, live(pending) == 1);
    }
    now = Clock::now();
    for (auto& p : pending)
      if (!p->done && now >= p->deadline) expire(*s, *p);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const auto& p) { return p->done; }),
                  pending.end());
  }
  for (auto& p : pending) {
    if (p->done) continue;
    p->finish();
    ::close(p->fd);
    forget(*s, p->peer);
  }
  ::close(ep);
  loop_ended(*s);
}

// Connections accepted and not yet closed that the exit stop waits for:
// neither taken over by their handlers nor `own_fd` (the caller's own). Under
// s.mu.
size_t waited_for_locked(const Shared& s, int own_fd) {
  size_t skip = 0;
  for (const auto& [fd, taken_over] : s.handling)
    if (fd == own_fd || (taken_over && taken_over->load())) ++skip;
  size_t active = s.active.load();
  return active > skip ? active - skip : 0;
}

void wake_loops(Shared& s) {
  uint64_t one = 1;
  (void)::write(s.wake_fd, &one, sizeof one);
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerOptions options, Handler handler) {
  auto s = std::make_shared<Shared>();
  s->opt = std::move(options);
  s->handler = std::move(handler);
  if (s->opt.check_host) s->machine = machine_name();
  if (s->opt.max_connections == 0) s->opt.max_connections = 1;
  s->peer_cap = std::clamp<size_t>(s->opt.max_connections_per_peer, 1,
                                   std::max<size_t>(1, s->opt.max_connections * 3 / 4));
  if (s->opt.loop_threads == 0) s->opt.loop_threads = 1;
  s->free_loops = s->opt.loop_threads;
  if (!s->opt.clock) s->opt.clock = &real_clock();

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s->opt.port);
  if (::inet_pton(AF_INET, s->opt.bind_address.c_str(), &addr.sin_addr) != 1)
    return err("not an IPv4 address: " + s->opt.bind_address);

  s->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s->listen_fd < 0) return err("socket: " + io_error_text(errno));
  int one = 1;
  ::setsockopt(s->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return err("bind " + s->opt.bind_address + ":" + std::to_string(s->opt.port) + ": " +
               io_error_text(errno));
  // Let the system hold a connection until its first bytes arrive, so that
  // one wake-up of a loop thread both accepts and reads most requests.
  int defer = 1;
  ::setsockopt(s->listen_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  // Accepted sockets inherit it: a head and a body written one after the
  // other leave at once instead of waiting for an acknowledgement.
  ::setsockopt(s->listen_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::listen(s->listen_fd, SOMAXCONN) != 0) return err("listen: " + io_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return err("getsockname: " + io_error_text(errno));
  s->port = ntohs(addr.sin_port);

  s->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wake_fd < 0) return err("eventfd: " + io_error_text(errno));

  // Made first, so a failure below stops the loops already started.
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->shared_ = s;
  for (size_t i = 0; i < s->opt.loop_threads; ++i) {
    {
      std::lock_guard lock(s->mu);
      ++s->loops_left;
    }
    if (Status st = s->loops.start([s] { loop(s); }); !st.ok()) {
      loop_ended(*s);
      return err("thread: " + st.error());
    }
  }
  return server;
}

HttpServer::~HttpServer() { stop_within(kExitWait); }

uint16_t HttpServer::port() const { return shared_ ? shared_->port : 0; }

size_t HttpServer::active_connections() const {
  if (!shared_) return 0;
  return shared_->active.load();
}

void HttpServer::stop() {
  if (!shared_) return;
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping.load()) return;
    // A listening socket that is shut down stops listening: new connections
    // are refused at once and those queued are reset. The descriptor stays
    // valid, so a loop thread inside accept() meets an error, not a number
    // handed out again; the last loop thread closes it.
    if (s.listen_fd >= 0) ::shutdown(s.listen_fd, SHUT_RDWR);
    s.stopping.store(true);
    // Idle handler threads end; queued requests are still answered.
    s.work_cv.notify_all();
  }
  wake_loops(s);
}

void HttpServer::stop_within(std::chrono::milliseconds wait) {
  if (!shared_) return;
  stop();
  Shared& s = *shared_;
  tavix::Clock& clock = *s.opt.clock;
  const bool mine = tl_own.server == &s;
  const int own_fd = mine ? tl_own.fd : -1;
  // Polled on the server's clock, so the bound is the clock's.
  auto wait_until = [&](tavix::Clock::time_point end) {
    for (;;) {
      {
        std::lock_guard lock(s.mu);
        if (waited_for_locked(s, own_fd) == 0) return;
      }
      auto now = clock.now();
      if (now >= end) return;
      clock.sleep_for(std::min<tavix::Clock::time_point::duration>(end - now, kStopPoll));
    }
  };
  wait_until(clock.now() + wait);
  {
    std::lock_guard lock(s.mu);
    if (!s.cutting.exchange(true)) {
      for (auto& [fd, taken_over] : s.handling)
        if (fd != own_fd && !(taken_over && taken_over->load())) ::shutdown(fd, SHUT_RDWR);
      for (auto& job : s.jobs) drop_job_locked(s, job);
      s.jobs.clear();
      s.work_cv.notify_all();
    }
  }
  wake_loops(s);
  wait_until(clock.now() + kCutGrace);
  // A loop thread calling this would wait for itself; the others end on
  // their own.
  if (!(mine && tl_own.loop)) (void)s.loops.wait_for(kCutGrace);
}

}  // namespace tavix::http
