#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// The hand-over of requests whose handler may block, one per loop thread, so
// that loops never wait on each other: the loop's queue of requests no
// handler thread has taken yet, its handler threads (kept for reuse a while,
// since a thread per request costs more than a small answer), and the
// connections its handlers run, for the exit stop to cut.
struct LoopState {
  struct Job {
    int fd;
    std::string peer;
    HttpRequest request;
  };
  std::mutex mu;
  std::condition_variable work;
  std::deque<Job> jobs;  // (under mu)
  size_t idle = 0;       // handler threads waiting for a job (under mu)
  // Descriptors owned by running handlers (under mu), each with its
  // handler's taken-over flag once the handler has started (before:
  // nullptr).
  std::unordered_map<int, std::atomic<bool>*> handling;
};

struct HttpServer::Shared {
  ServerOptions opt;
  Handler handler;
  std::string machine;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  std::vector<std::unique_ptr<LoopState>> loop_states;  // one per loop thread; fixed at start
  OwnedThreads loops;  // the loop threads, joined by stop_within()

  std::mutex mu;  // guards the four below
  size_t loops_left = 0;  // loop threads not yet ended
  // Set together with the listening socket's shutdown: accepting has ended.
  std::atomic<bool> stopping{false};
  // Set by the exit stop once its wait is over: loops close what they hold
  // and end, handlers not yet started are dropped.
  std::atomic<bool> cutting{false};

  std::atomic<size_t> active{0};      // every accepted connection not yet closed
  std::atomic<size_t> free_loops{0};  // loop threads not running a handler that may block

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
// asked from a handler uses it to leave that handler's connection alone, and
// notes that it did (`stopped_inside`).
struct OwnThread {
  const Shared* server = nullptr;
  bool loop = false;
  int fd = -1;
  bool stopped_inside = false;
};
thread_local OwnThread tl_own;

// A connection a loop thread holds: its request still arriving, or (for a
// request answered on the loop) its answer still being written.
struct Pending {
  Shared* shared = nullptr;
  int fd = -1;
  int epoll_fd = -1;  // the loop's epoll while registered there, else -1
  bool waits_out = false;  // registered there for EPOLLOUT (an answer being written)
  std::string peer;
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point deadline;
  // Its entry among the connections whose head is still arriving.
  std::optional<std::list<Shared::HeadWait>::iterator> head_wait;
  bool head_seen = false;
  bool done = false;

  // The answer, once writing: head and memory body, then file bytes.
  bool writing = false;
  std::string head, body;
  size_t sent = 0;  // of head + body
  std::shared_ptr<const FileBody> file;
  uint64_t file_offset = 0, file_left = 0;
  Clock::time_point answer_deadline;
  int write_error = 0;  // why the last write failed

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
    waits_out = false;
  }
};

void name_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

// Every other write here says MSG_NOSIGNAL, but sendfile takes no flags: once
// a peer has reset the connection in the middle of a file answer (a player
// that seeks away, a client that ends its run), a later sendfile can fail
// with EPIPE, and then it also sends SIGPIPE to the calling thread, whose
// default action ends the whole program. (The first call after the reset
// usually reports ECONNRESET, without the signal; EPIPE comes when the peer
// had closed its side first, or when the reset landed inside a sendfile that
// had already sent part of its chunk.) The server's threads, the only ones
// that write its answers, keep SIGPIPE blocked for their whole life, so such
// a write only fails. The signal stays pending on the thread and goes with it
// (a child spawned from one starts with nothing blocked or pending,
// core/child_signals.h). The program must not rely on the process ignoring
// SIGPIPE: nothing of ours sets that, and a library that does so as a side
// effect may not have run before the first phone connects.
void block_pipe_signal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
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

// An answer that could not be written whole: the peer went away, or took
// too long to read it. Only that connection ends.
void log_write_failure(const Shared& s, std::string_view error) {
  log_line(s.opt.log_tag, "连接处理失败：" + std::string(error));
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

// The handler's answer; a handler that throws answers 500.
std::optional<HttpResponse> call_handler(Shared& s, HttpRequest& req, Connection& conn) {
  try {
    return s.handler(req, conn);
  } catch (const std::exception& e) {
    log_line(s.opt.log_tag, std::string("handler failed: ") + e.what());
  } catch (...) {
    log_line(s.opt.log_tag, "handler failed");
  }
  return json_error(500, "internal error");
}

// Runs a handler that may block, writes its answer and closes; on a handler
// thread, or on a loop thread with nothing else to watch.
void run_handler(Shared* s, LoopState& ls, int fd, std::string peer, HttpRequest req) {
  const std::string who = peer;
  std::atomic<bool> taken_over{false};
  {
    std::lock_guard lock(ls.mu);
    ls.handling[fd] = &taken_over;
  }
  tl_own.fd = fd;
  {
    Connection conn(fd, std::move(peer), s->opt.io_timeout, &taken_over);
    conn.stream().set_deadline(Clock::now() + s->opt.response_deadline);
    std::optional<HttpResponse> resp = call_handler(*s, req, conn);
    if (resp) {
      if (Status w = write_response(conn.stream(), *resp); !w.ok()) log_write_failure(*s, w.error());
    }
  }
  tl_own.fd = -1;
  tl_own.stopped_inside = false;
  {
    // Leave the set before the descriptor is closed, so that the exit stop
    // never shuts down a number the system has already handed out again.
    std::lock_guard lock(ls.mu);
    ls.handling.erase(fd);
  }
  close_gently(fd);
  forget(*s, who);
}

// Closes a connection whose handler never started (the exit stop came first).
// Under ls.mu.
void drop_job_locked(Shared& s, LoopState& ls, LoopState::Job& job) {
  ls.handling.erase(job.fd);
  ::close(job.fd);
  forget(s, job.peer);
}

void handler_thread(std::shared_ptr<Shared> s, LoopState* ls) {
  name_thread(s->opt.thread_name);
  block_pipe_signal();
  tl_own = {s.get(), false, -1, false};
  std::unique_lock lock(ls->mu);
  for (;;) {
    if (ls->jobs.empty()) {
      ++ls->idle;
      bool got = ls->work.wait_for(lock, kIdleThreadLife,
                                   [&] { return !ls->jobs.empty() || s->stopping.load(); });
      --ls->idle;
      if (!got || ls->jobs.empty()) return;
    }
    LoopState::Job job = std::move(ls->jobs.front());
    ls->jobs.pop_front();
    if (s->cutting.load()) {
      drop_job_locked(*s, *ls, job);
      continue;
    }
    lock.unlock();
    run_handler(s.get(), *ls, job.fd, std::move(job.peer), std::move(job.request));
    lock.lock();
  }
}

// Hands a request whose handler may block to one of this loop's handler
// threads. Every job needs a thread of its own now: a handler may run long
// (a WebSocket), so no job waits behind another.
void hand_over(const std::shared_ptr<Shared>& s, LoopState& ls, Pending& p, HttpRequest req) {
  std::lock_guard lock(ls.mu);
  // In the set from now on, so the exit stop finds it before its handler
  // starts.
  ls.handling.emplace(p.fd, nullptr);
  ls.jobs.push_back({p.fd, std::move(p.peer), std::move(req)});
  if (ls.jobs.size() <= ls.idle) {
    ls.work.notify_one();
    return;
  }
  LoopState* q = &ls;
  if (Status st = s->handlers.start([s, q] { handler_thread(s, q); }); !st.ok()) {
    log_line(s->opt.log_tag, "no thread for a connection: " + st.error());
    std::string who = std::move(ls.jobs.back().peer);
    ls.jobs.pop_back();
    ls.handling.erase(p.fd);
    ::close(p.fd);
    forget(*s, who);
  }
}

enum class WriteState { Done, Blocked, Failed };

// Writes what the socket takes of the answer without waiting: head and
// memory body in one call, then the file bytes. The connection is closed
// right after the last byte is taken, so nothing is pushed out early: every
// write says more is coming (MSG_MORE; a file answer is corked, since
// sendfile takes no flags), and the close sends the held tail with the FIN
// in one packet, where a pushed tail and a separate FIN would be two.
WriteState write_some(Pending& p) {
  const size_t total = p.head.size() + p.body.size();
  while (p.sent < total) {
    iovec parts[2];
    int n_parts = 0;
    if (p.sent < p.head.size()) {
      parts[n_parts++] = {p.head.data() + p.sent, p.head.size() - p.sent};
      if (!p.body.empty()) parts[n_parts++] = {p.body.data(), p.body.size()};
    } else {
      size_t at = p.sent - p.head.size();
      parts[n_parts++] = {p.body.data() + at, p.body.size() - at};
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = static_cast<size_t>(n_parts);
    int flags = MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE;
    ssize_t n = ::sendmsg(p.fd, &msg, flags);
    if (n > 0) {
      p.sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteState::Blocked;
    p.write_error = n < 0 ? errno : EPIPE;
    return WriteState::Failed;
  }
  while (p.file_left > 0) {
    off_t off = static_cast<off_t>(p.file_offset);
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(p.file_left, 1u << 22));
    ssize_t n = ::sendfile(p.fd, p.file->fd, &off, chunk);
    if (n > 0) {
      p.file_offset += static_cast<uint64_t>(n);
      p.file_left -= static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteState::Blocked;
    p.write_error = n < 0 ? errno : EIO;  // EIO: a file shorter than announced
    return WriteState::Failed;
  }
  return WriteState::Done;
}

// Goes on writing an answer on the loop. True when the connection stays with
// the loop, waiting until its socket takes more; each wait is bounded by the
// I/O time-out and the whole answer by the response deadline.
bool go_on_writing(Shared& s, int ep, Pending& p) {
  WriteState st = write_some(p);
  if (st == WriteState::Blocked) {
    // A large answer blocks many times; once the loop waits for EPOLLOUT it
    // keeps waiting for it, so only the first block changes the registration.
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.ptr = &p;
    int op = p.epoll_fd >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if ((p.waits_out && p.epoll_fd == ep) || ::epoll_ctl(ep, op, p.fd, &ev) == 0) {
      p.epoll_fd = ep;
      p.waits_out = true;
      p.deadline = std::min(p.answer_deadline, Clock::now() + s.opt.io_timeout);
      return true;
    }
    log_line(s.opt.log_tag, "epoll: " + io_error_text(errno));
    st = WriteState::Failed;
  }
  p.finish();
  if (st == WriteState::Done) {
    close_gently(p.fd);
  } else {
    if (p.write_error) log_write_failure(s, io_error_text(p.write_error));
    ::close(p.fd);
  }
  forget(s, p.peer);
  return false;
}

// Answers a request that cannot block on the loop thread that read it. True
// when the connection stays with the loop to finish writing.
bool answer_here(Shared& s, int ep, Pending& p, HttpRequest& req) {
  std::optional<HttpResponse> resp;
  tl_own.fd = p.fd;
  {
    Connection conn(p.fd, p.peer, s.opt.io_timeout);
    conn.stream().set_deadline(Clock::now() + s.opt.response_deadline);
    resp = call_handler(s, req, conn);
    // The handler stopped this server and so ended the loop's writing: its
    // answer goes out here, within its deadline, like one on a handler
    // thread.
    if (resp && tl_own.stopped_inside) {
      p.finish();
      if (Status w = write_response(conn.stream(), *resp); !w.ok()) log_write_failure(s, w.error());
      resp.reset();
    }
  }
  tl_own.fd = -1;
  tl_own.stopped_inside = false;
  if (!resp) {  // written already (by the handler, which should not, or above)
    p.finish();
    close_gently(p.fd);
    forget(s, p.peer);
    return false;
  }
  p.writing = true;
  p.head = response_head(*resp);
  if (resp->file) {
    int one = 1;
    (void)::setsockopt(p.fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    p.file = std::move(resp->file);
    p.file_offset = p.file->offset;
    p.file_left = p.file->length;
  } else {
    p.body = std::move(resp->body);
  }
  p.answer_deadline = Clock::now() + s.opt.response_deadline;
  return go_on_writing(s, ep, p);
}

bool answers_here(const Shared& s, const HttpRequest& req) {
  return s.opt.cannot_block && s.opt.cannot_block(req);
}

// A whole request from a connection of this loop. `alone`: the loop watches
// no other connection, so a handler that may block can run here as long as
// another loop thread stays free to accept. True when the connection stays
// with the loop (an answer still being written).
bool dispatch(const std::shared_ptr<Shared>& s, LoopState& ls, int ep, Pending& p,
              HttpRequest req, bool alone) {
  p.leave_heads();
  if (s->opt.check_host) {
    auto host = req.header("host");
    if (host && !host_allowed(*host, s->machine)) {
      p.finish();
      answer_now(*s, p.fd, p.peer, json_error(403, tr("不接受这个主机名")));
      return false;
    }
  }
  if (answers_here(*s, req)) return answer_here(*s, ep, p, req);
  p.finish();
  const bool lasts = s->opt.long_lived && s->opt.long_lived(req);
  if (alone && !lasts && !s->stopping.load() && s->free_loops.fetch_sub(1) > 1) {
    // Running it here saves a hand-over to another thread per request.
    run_handler(s.get(), ls, p.fd, std::move(p.peer), std::move(req));
    s->free_loops.fetch_add(1);
    return false;
  }
  if (alone && !lasts && !s->stopping.load()) s->free_loops.fetch_add(1);
  hand_over(s, ls, p, std::move(req));
  return false;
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
// one cut off inside its body is refused, never handed on shortened. An
// answer not written in time is cut off.
void expire(Shared& s, Pending& p) {
  p.finish();
  if (!p.writing && p.reader.end_of_stream() == ParseState::Error) {
    answer_now(s, p.fd, p.peer, json_error(400, p.reader.error()));
  } else {
    if (p.writing) log_write_failure(s, io_error_text(ETIMEDOUT));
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

// Accepts until the queue is empty. A request that cannot block is answered
// at once. Any other complete request is handed to a handler thread, except
// the last one, which this thread may run itself once the queue is drained
// and it watches nothing else: nothing it accepted is left waiting behind
// that handler.
void accept_all(const std::shared_ptr<Shared>& s, LoopState& ls, int ep,
                std::vector<std::unique_ptr<Pending>>& pending, Clock::time_point& backoff_until) {
  std::unique_ptr<Pending> ready;  // a complete request whose handler may block
  HttpRequest ready_req;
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
      HttpRequest req = p->reader.take();
      if (answers_here(*s, req)) {
        if (dispatch(s, ls, ep, *p, std::move(req), false)) pending.push_back(std::move(p));
        continue;
      }
      if (ready) dispatch(s, ls, ep, *ready, std::move(ready_req), false);
      ready = std::move(p);
      ready_req = std::move(req);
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
  if (ready) dispatch(s, ls, ep, *ready, std::move(ready_req), live(pending) == 0);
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

void loop(std::shared_ptr<Shared> s, LoopState* ls) {
  name_thread(s->opt.thread_name);
  block_pipe_signal();
  tl_own = {s.get(), true, -1, false};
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
      accept_all(s, *ls, ep, pending, backoff_until);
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
      if (p->done) continue;
      if (p->writing) {
        (void)go_on_writing(*s, ep, *p);
      } else if (read_some(s, *p)) {
        (void)dispatch(s, *ls, ep, *p, p->reader.take(), live(pending) == 1);
      }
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
// neither taken over by their handlers nor `own_fd` (the caller's own).
size_t waited_for(Shared& s, int own_fd) {
  size_t skip = own_fd >= 0 ? 1 : 0;
  for (auto& ls : s.loop_states) {
    std::lock_guard lock(ls->mu);
    for (const auto& [fd, taken_over] : ls->handling)
      if (fd != own_fd && taken_over && taken_over->load()) ++skip;
  }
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
    return err(io_error_text(errno));  // the system's text: callers log it as it is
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

  for (size_t i = 0; i < s->opt.loop_threads; ++i) s->loop_states.push_back(std::make_unique<LoopState>());
  // Made first, so a failure below stops the loops already started.
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->shared_ = s;
  for (auto& state : s->loop_states) {
    {
      std::lock_guard lock(s->mu);
      ++s->loops_left;
    }
    LoopState* ls = state.get();
    if (Status st = s->loops.start([s, ls] { loop(s, ls); }); !st.ok()) {
      loop_ended(*s);
      return err("thread: " + st.error());
    }
  }
  return server;
}

bool on_loop_thread() { return tl_own.server != nullptr && tl_own.loop; }

HttpServer::~HttpServer() {
  // From one of its own threads the server cannot wait for what that thread
  // serves: the connections left are served to their end by the threads
  // that hold the shared state.
  if (shared_ && tl_own.server == shared_.get())
    stop();
  else
    stop_within(kExitWait);
}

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
  }
  // Idle handler threads end; queued requests are still answered.
  for (auto& ls : s.loop_states) {
    std::lock_guard lock(ls->mu);
    ls->work.notify_all();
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
  if (own_fd >= 0) tl_own.stopped_inside = true;
  // Polled on the server's clock, so the bound is the clock's.
  auto wait_until = [&](tavix::Clock::time_point end) {
    for (;;) {
      if (waited_for(s, own_fd) == 0) return;
      auto now = clock.now();
      if (now >= end) return;
      clock.sleep_for(std::min<tavix::Clock::time_point::duration>(end - now, kStopPoll));
    }
  };
  wait_until(clock.now() + wait);
  if (!s.cutting.exchange(true)) {
    for (auto& ls : s.loop_states) {
      std::lock_guard lock(ls->mu);
      for (auto& [fd, taken_over] : ls->handling)
        if (fd != own_fd && !(taken_over && taken_over->load())) ::shutdown(fd, SHUT_RDWR);
      for (auto& job : ls->jobs) drop_job_locked(s, *ls, job);
      ls->jobs.clear();
      ls->work.notify_all();
    }
  }
  wake_loops(s);
  wait_until(clock.now() + kCutGrace);
  // A loop thread calling this would wait for itself; the others end on
  // their own.
  if (!(mine && tl_own.loop)) (void)s.loops.wait_for(kCutGrace);
}

}  // namespace tavix::http
