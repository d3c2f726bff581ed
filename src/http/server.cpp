#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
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
#include <tuple>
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
struct Slot;

struct LoopState {
  struct Job {
    int fd;
    std::string peer;
    Slot* slot;
    HttpRequest request;
    size_t unread;  // bytes of a body nobody reads the peer may still send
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

// What a connection is doing, for the choice of whom to evict.
enum class Phase : int {
  Reading,    // its head or body arriving, on a loop
  Writing,    // its answer going out from a loop
  Lingering,  // answered; the rest of an unread body drained before the close
  Handler,    // its handler running on a handler thread (or on a loop, alone)
};

// One accepted connection as the caps see it. Listed (under conn_mu) from
// the accept until just before its descriptor is closed, so an eviction
// never shuts a number the system has handed out again. The atomics are
// written by the thread that serves the connection and read by the loop
// thread that admits a newcomer.
struct Slot {
  Slot(int fd, std::string peer, int64_t now) : fd(fd), peer(std::move(peer)), last_moved(now) {}
  const int fd;
  const std::string peer;
  std::atomic<Phase> phase{Phase::Reading};
  std::atomic<int64_t> last_moved;  // steady clock, nanoseconds: the last byte read or written
  std::atomic<uint64_t> moved{0};   // bytes read and written
  std::atomic<bool> evicted{false};
  // Set by Connection::clear_deadline(): the handler owns the connection now.
  std::atomic<bool> taken_over{false};
  std::list<Slot>::iterator pos;  // its place in Shared::slots

  static int64_t now_ns() { return Clock::now().time_since_epoch().count(); }
  void note_moved(size_t n) {
    last_moved.store(now_ns(), std::memory_order_relaxed);
    moved.fetch_add(n, std::memory_order_relaxed);
  }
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

  // What the connection caps consult (under conn_mu): every listed
  // connection, and how many of them each peer address holds. An evicted
  // connection has been shut down and waits for its thread to close it; it
  // no longer counts in `held` or `per_peer`.
  std::mutex conn_mu;
  std::list<Slot> slots;
  std::unordered_map<std::string, size_t> per_peer;
  size_t held = 0;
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

// A connection a loop thread holds: its request still arriving, its answer
// still being written, or (after an answer to a request whose body was not
// read) the rest of that body being drained before the close.
struct Pending {
  Shared* shared = nullptr;
  int fd = -1;
  int epoll_fd = -1;  // the loop's epoll while registered there, else -1
  bool waits_out = false;  // registered there for EPOLLOUT (an answer being written)
  std::string peer;
  Slot* slot = nullptr;  // listed until the descriptor is closed or handed on
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point body_start;
  // When the loop next looks at it: the limit of its phase, or the end of
  // the write grace (where the write floor's count begins).
  Clock::time_point deadline;
  bool done = false;

  // The answer, once writing: head and memory body, then file bytes.
  bool writing = false;
  std::string head, body;
  size_t sent = 0;  // of head + body
  std::shared_ptr<const FileBody> file;
  uint64_t file_offset = 0, file_left = 0;
  uint64_t out_moved = 0;  // bytes of the answer the socket has taken
  Clock::time_point answer_start, answer_deadline, wait_start;
  std::optional<Clock::time_point> floor_from;  // where the write floor is counted from
  uint64_t floor_base = 0;                      // out_moved at floor_from
  int write_error = 0;  // why the last write failed
  size_t unread = 0;  // of a body announced and not read: drained after the answer
  bool lingering = false;
  size_t lingered = 0;

  void set_phase(Phase ph) { slot->phase.store(ph, std::memory_order_relaxed); }
  bool evicted() const { return slot && slot->evicted.load(); }

  // Leaves the loop: before the descriptor is closed or handed to a handler,
  // so the loop never hears of it again.
  void finish() {
    done = true;
    if (epoll_fd >= 0) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    epoll_fd = -1;
    waits_out = false;
  }
};

// How long the rest of an unread body is drained after the answer, and how
// much of it at most, so the close does not turn into a reset that discards
// the answer at a peer still sending.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = kMaxBodyBytes;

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

// The blocking form of the drain after an answer to a request whose body was
// not read, for a handler thread: stop sending, then take and drop what the
// peer still sends, until it ends, the `unread` bytes came, kLingerTime
// passes or kLingerBytes came.
void drain_unread_body(int fd, size_t unread) {
  ::shutdown(fd, SHUT_WR);
  const auto end = Clock::now() + kLingerTime;
  size_t total = 0;
  char sink[kBodyReadSize];
  for (;;) {
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      if (total >= unread || total > kLingerBytes) return;
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
  }
}

// --- The caps (all under conn_mu) ---

void uncount_locked(Shared& s, const std::string& peer) {
  auto it = s.per_peer.find(peer);
  if (it != s.per_peer.end() && --it->second == 0) s.per_peer.erase(it);
  --s.held;
}

// The connection to shut to make room for a newcomer from `peer`, which
// holds `mine` connections; nullptr when none may go. At the peer's own cap
// only its own connections are candidates. Otherwise a connection is one
// when its address holds more than the newcomer's, or is the newcomer's:
// a light address never loses a connection to a heavier one. Among the
// candidates: the address that holds the most, then a connection served on
// a loop before one whose handler runs, then the least progress (longest
// since a byte moved, then fewest bytes moved). Connections taken over by
// their handler are never candidates.
Slot* pick_victim(Shared& s, const std::string& peer, size_t mine, bool peer_full) {
  using Key = std::tuple<int64_t, int, int64_t, uint64_t>;  // smaller goes first
  Slot* best = nullptr;
  Key best_key{};
  for (Slot& c : s.slots) {
    if (c.evicted.load() || c.taken_over.load()) continue;
    size_t count = mine;
    if (c.peer != peer) {
      if (peer_full) continue;
      auto it = s.per_peer.find(c.peer);
      count = it == s.per_peer.end() ? 0 : it->second;
      if (count <= mine) continue;
    }
    Key key{-static_cast<int64_t>(count), c.phase.load() == Phase::Handler ? 1 : 0,
            c.last_moved.load(std::memory_order_relaxed), c.moved.load(std::memory_order_relaxed)};
    if (!best || key < best_key) {
      best = &c;
      best_key = key;
    }
  }
  return best;
}

// Admits a new connection from `peer`, making room first when the cap of all
// connections or this peer's share is reached: the victim is shut down (its
// thread then closes it) and stops counting at once. Without a victim the
// newcomer is refused (nullptr).
Slot* admit(Shared& s, int fd, const std::string& peer) {
  std::lock_guard lock(s.conn_mu);
  auto it = s.per_peer.find(peer);
  size_t mine = it == s.per_peer.end() ? 0 : it->second;
  bool peer_full = mine >= s.peer_cap;
  if (peer_full || s.held >= s.opt.max_connections) {
    Slot* victim = pick_victim(s, peer, mine, peer_full);
    if (!victim) return nullptr;
    victim->evicted.store(true);
    uncount_locked(s, victim->peer);
    ::shutdown(victim->fd, SHUT_RDWR);
  }
  ++s.per_peer[peer];
  ++s.held;
  Slot& slot = s.slots.emplace_back(fd, peer, Slot::now_ns());
  slot.pos = std::prev(s.slots.end());
  s.active.fetch_add(1);
  return &slot;
}

// Before the descriptor is closed: no eviction can pick it from now on.
void unlist(Shared& s, Slot* slot) {
  std::lock_guard lock(s.conn_mu);
  if (!slot->evicted.load()) uncount_locked(s, slot->peer);
  s.slots.erase(slot->pos);
}

// After the descriptor is closed.
void closed(Shared& s) { s.active.fetch_sub(1); }

// Ends a connection the loop holds.
void close_listed(Shared& s, Pending& p, bool gently) {
  p.finish();
  if (p.slot) unlist(s, p.slot);
  p.slot = nullptr;
  if (gently)
    close_gently(p.fd);
  else
    ::close(p.fd);
  closed(s);
}

// An answer that could not be written whole: the peer went away, or took
// too long to read it. Only that connection ends.
void log_write_failure(const Shared& s, std::string_view error) {
  log_line(s.opt.log_tag, "连接处理失败：" + std::string(error));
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
void run_handler(Shared* s, LoopState& ls, int fd, std::string peer, Slot* slot, HttpRequest req,
                 size_t unread) {
  {
    std::lock_guard lock(ls.mu);
    ls.handling[fd] = &slot->taken_over;
  }
  tl_own.fd = fd;
  {
    Connection conn(fd, std::move(peer), s->opt.io_timeout, &slot->taken_over);
    conn.stream().set_deadline(Clock::now() + s->opt.response_deadline);
    std::optional<HttpResponse> resp = call_handler(*s, req, conn);
    if (resp) {
      if (!slot->taken_over.load())
        conn.stream().set_write_floor(Clock::now() + s->opt.write_grace, s->opt.write_min_rate);
      Status w = write_response(conn.stream(), *resp);
      if (!w.ok() && !slot->evicted.load()) log_write_failure(*s, w.error());
    }
  }
  tl_own.fd = -1;
  tl_own.stopped_inside = false;
  const bool drain = unread > 0 && !slot->taken_over.load() && !slot->evicted.load();
  if (drain) drain_unread_body(fd, unread);
  {
    // Leave the set before the descriptor is closed, so that the exit stop
    // never shuts down a number the system has already handed out again.
    std::lock_guard lock(ls.mu);
    ls.handling.erase(fd);
  }
  unlist(*s, slot);
  if (drain)
    ::close(fd);
  else
    close_gently(fd);
  closed(*s);
}

// Closes a connection whose handler never started (the exit stop came first).
// Under ls.mu.
void drop_job_locked(Shared& s, LoopState& ls, LoopState::Job& job) {
  ls.handling.erase(job.fd);
  unlist(s, job.slot);
  ::close(job.fd);
  closed(s);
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
    run_handler(s.get(), *ls, job.fd, std::move(job.peer), job.slot, std::move(job.request),
                job.unread);
    lock.lock();
  }
}

// Hands a request whose handler may block to one of this loop's handler
// threads. Every job needs a thread of its own now: a handler may run long
// (a WebSocket), so no job waits behind another. The connection's slot goes
// with it.
void hand_over(const std::shared_ptr<Shared>& s, LoopState& ls, Pending& p, HttpRequest req,
               size_t unread) {
  std::lock_guard lock(ls.mu);
  // In the set from now on, so the exit stop finds it before its handler
  // starts.
  ls.handling.emplace(p.fd, nullptr);
  ls.jobs.push_back({p.fd, std::move(p.peer), p.slot, std::move(req), unread});
  p.slot = nullptr;
  if (ls.jobs.size() <= ls.idle) {
    ls.work.notify_one();
    return;
  }
  LoopState* q = &ls;
  if (Status st = s->handlers.start([s, q] { handler_thread(s, q); }); !st.ok()) {
    log_line(s->opt.log_tag, "no thread for a connection: " + st.error());
    LoopState::Job job = std::move(ls.jobs.back());
    ls.jobs.pop_back();
    drop_job_locked(*s, ls, job);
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
      p.out_moved += static_cast<uint64_t>(n);
      p.slot->note_moved(static_cast<size_t>(n));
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
      p.out_moved += static_cast<uint64_t>(n);
      p.slot->note_moved(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteState::Blocked;
    p.write_error = n < 0 ? errno : EIO;  // EIO: a file shorter than announced
    return WriteState::Failed;
  }
  return WriteState::Done;
}

// The time an answer waiting for its socket is cut: the answer's deadline,
// one I/O time-out from the start of this wait, and the write floor. Before
// the write grace ends, that end is the time to look again, where the
// floor's count begins (past_limit()); from there the peer must take
// write_min_rate bytes a second on average, with one second's worth in hand.
void set_write_deadline(const Shared& s, Pending& p) {
  Clock::time_point cut = std::min(p.answer_deadline, p.wait_start + s.opt.io_timeout);
  if (s.opt.write_min_rate > 0) {
    if (!p.floor_from) {
      cut = std::min(cut, p.answer_start + s.opt.write_grace);
    } else {
      auto owed = std::chrono::milliseconds(
          (p.out_moved - p.floor_base) * 1000 / s.opt.write_min_rate);
      cut = std::min(cut, *p.floor_from + std::chrono::seconds(1) + owed);
    }
  }
  p.deadline = cut;
}

// The time a body still arriving is cut: the request deadline, and after the
// body grace the floor: body_min_rate bytes a second on average since the
// grace ended.
Clock::time_point body_deadline(const Shared& s, const Pending& p) {
  Clock::time_point cut = p.accepted + s.opt.request_deadline;
  if (s.opt.body_min_rate > 0) {
    auto earned = std::chrono::milliseconds(p.reader.body_received() * 1000 / s.opt.body_min_rate);
    cut = std::min(cut, p.body_start + s.opt.body_grace + earned);
  }
  return cut;
}

// Drops what the peer still sends of a body nobody reads. True while the
// connection stays with the loop.
bool drain_lingering(Shared& s, Pending& p) {
  char sink[kBodyReadSize];
  for (;;) {
    ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      p.lingered += static_cast<size_t>(n);
      p.slot->note_moved(static_cast<size_t>(n));
      if (p.lingered >= p.unread || p.lingered > kLingerBytes) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    break;
  }
  close_listed(s, p, false);
  return false;
}

// The answer is out and the peer may still be sending a body nobody reads:
// stop sending and drain it a short while before the close.
bool start_lingering(Shared& s, int ep, Pending& p) {
  ::shutdown(p.fd, SHUT_WR);
  p.writing = false;
  p.lingering = true;
  p.set_phase(Phase::Lingering);
  std::string().swap(p.head);
  std::string().swap(p.body);
  p.file.reset();
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &p;
  int op = p.epoll_fd >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(ep, op, p.fd, &ev) != 0) {
    close_listed(s, p, false);
    return false;
  }
  p.epoll_fd = ep;
  p.waits_out = false;
  p.deadline = Clock::now() + kLingerTime;
  return drain_lingering(s, p);
}

// Goes on writing an answer on the loop. True when the connection stays with
// the loop, waiting until its socket takes more (or lingering after it).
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
      p.wait_start = Clock::now();
      set_write_deadline(s, p);
      return true;
    }
    log_line(s.opt.log_tag, "epoll: " + io_error_text(errno));
    st = WriteState::Failed;
  }
  if (st == WriteState::Done) {
    if (p.unread > 0) return start_lingering(s, ep, p);
    close_listed(s, p, true);
    return false;
  }
  if (p.write_error && !p.evicted()) log_write_failure(s, io_error_text(p.write_error));
  close_listed(s, p, false);
  return false;
}

// Starts writing `r` from the loop.
bool start_answer(Shared& s, int ep, Pending& p, HttpResponse&& r, size_t unread) {
  p.writing = true;
  p.set_phase(Phase::Writing);
  p.unread = unread;
  p.head = response_head(r);
  if (r.file) {
    int one = 1;
    (void)::setsockopt(p.fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    p.file = std::move(r.file);
    p.file_offset = p.file->offset;
    p.file_left = p.file->length;
  } else {
    p.body = std::move(r.body);
  }
  p.answer_start = Clock::now();
  p.answer_deadline = p.answer_start + s.opt.response_deadline;
  return go_on_writing(s, ep, p);
}

// A short answer of the loop's own (400, 403). A peer that announced a body
// nobody read has it drained after the answer.
void refuse(Shared& s, int ep, Pending& p, HttpResponse r) {
  (void)start_answer(s, ep, p, std::move(r), p.reader.unread_body());
}

// Answers a request that cannot block on the loop thread that read it. True
// when the connection stays with the loop to finish writing.
bool answer_here(Shared& s, int ep, Pending& p, HttpRequest& req, size_t unread) {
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
    close_listed(s, p, true);
    return false;
  }
  return start_answer(s, ep, p, std::move(*resp), unread);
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
  const size_t unread = p.reader.body_skipped() ? p.reader.unread_body() : 0;
  if (answers_here(*s, req)) return answer_here(*s, ep, p, req, unread);
  p.finish();
  p.set_phase(Phase::Handler);
  const bool lasts = s->opt.long_lived && s->opt.long_lived(req);
  if (alone && !lasts && !s->stopping.load() && s->free_loops.fetch_sub(1) > 1) {
    // Running it here saves a hand-over to another thread per request.
    Slot* slot = p.slot;
    p.slot = nullptr;
    run_handler(s.get(), ls, p.fd, std::move(p.peer), slot, std::move(req), unread);
    s->free_loops.fetch_add(1);
    return false;
  }
  if (alone && !lasts && !s->stopping.load()) s->free_loops.fetch_add(1);
  hand_over(s, ls, p, std::move(req), unread);
  return false;
}

// Exactly one Host line, and one at all from HTTP/1.1 on (a request without
// a version, or of HTTP/1.0, may leave it out): two lines could be read as
// two different names by a proxy and by the checks here.
bool host_lines_valid(const HttpRequest& head) {
  size_t n = static_cast<size_t>(std::count_if(head.headers.begin(), head.headers.end(),
                                               [](const auto& h) { return h.first == "host"; }));
  if (n == 1) return true;
  if (n > 1) return false;
  return head.version.empty() || head.version == "HTTP/1.0" || head.version == "HTTP/0.9";
}

// The head is whole: refuse what its head already shows, then say how much
// body the request may bring. False when the connection was answered.
bool on_head(Shared& s, int ep, Pending& p, ParseState& st) {
  const HttpRequest& head = p.reader.head();
  if (!host_lines_valid(head)) {
    refuse(s, ep, p, json_error(400, tr("请求的 Host 头无效")));
    return false;
  }
  if (s.opt.check_host) {
    auto host = head.header("host");
    if (host && !host_allowed(*host, s.machine)) {
      refuse(s, ep, p, json_error(403, tr("不接受这个主机名")));
      return false;
    }
  }
  size_t limit = s.opt.body_limit ? s.opt.body_limit(head) : kMaxBodyBytes;
  st = p.reader.accept_body(limit);
  p.body_start = Clock::now();
  p.deadline = body_deadline(s, p);
  return true;
}

// Reads what has arrived. Each read asks for at most next_read_size() bytes,
// which keeps the head limit exact. True when the request is complete; the
// caller dispatches it.
bool read_some(const std::shared_ptr<Shared>& s, int ep, Pending& p) {
  char buf[kBodyReadSize];
  for (;;) {
    ssize_t n = ::recv(p.fd, buf, p.reader.next_read_size(), MSG_DONTWAIT);
    ParseState st;
    if (n > 0) {
      p.slot->note_moved(static_cast<size_t>(n));
      st = p.reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      st = p.reader.end_of_stream();
      if (st == ParseState::NeedMore || p.evicted()) {
        close_listed(*s, p, false);
        return false;
      }
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    } else {
      int e = errno;
      if (p.evicted()) {
        close_listed(*s, p, false);
      } else {
        refuse(*s, ep, p, json_error(400, io_error_text(e)));
      }
      return false;
    }
    if (st == ParseState::Head && !on_head(*s, ep, p, st)) return false;
    if (st == ParseState::Complete) return true;
    if (st == ParseState::Error) {
      refuse(*s, ep, p, json_error(400, p.reader.error()));
      return false;
    }
    if (p.reader.in_body()) p.deadline = body_deadline(*s, p);
  }
}

// True when the connection is past its phase's limit. The look at the end of
// the write grace only starts the write floor's count.
bool past_limit(const Shared& s, Pending& p, Clock::time_point now) {
  if (p.writing && s.opt.write_min_rate > 0 && !p.floor_from &&
      now >= p.answer_start + s.opt.write_grace) {
    p.floor_from = now;
    p.floor_base = p.out_moved;
    set_write_deadline(s, p);
  }
  return now >= p.deadline;
}

// A request that did not arrive in time is dropped as a silent peer would be;
// one cut off inside its body (the request deadline, or a body slower than
// the floor) is refused, never handed on shortened. An answer not written in
// time is cut off; a drain after an answer simply ends.
void expire(Shared& s, int ep, Pending& p) {
  if (p.lingering) {
    close_listed(s, p, false);
  } else if (p.writing) {
    if (!p.evicted()) log_write_failure(s, io_error_text(ETIMEDOUT));
    close_listed(s, p, false);
  } else if (p.reader.end_of_stream() == ParseState::Error) {
    refuse(s, ep, p, json_error(400, p.reader.error()));
  } else {
    close_listed(s, p, false);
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
    Slot* slot = admit(*s, fd, peer);
    if (!slot) {
      ::close(fd);
      continue;
    }
    auto p = std::make_unique<Pending>();
    p->shared = s.get();
    p->fd = fd;
    p->peer = std::move(peer);
    p->slot = slot;
    p->accepted = Clock::now();
    p->deadline = p->accepted + std::min(s->opt.head_deadline, s->opt.request_deadline);
    if (read_some(s, ep, *p)) {  // the request often arrives with the connection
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
    if (p->writing || p->lingering) {  // refused at once; the answer is still going out
      pending.push_back(std::move(p));
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = p.get();
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
      log_line(s->opt.log_tag, "epoll: " + io_error_text(errno));
      close_listed(*s, *p, false);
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
      if (p->lingering) {
        (void)drain_lingering(*s, *p);
      } else if (p->writing) {
        (void)go_on_writing(*s, ep, *p);
      } else if (read_some(s, ep, *p)) {
        (void)dispatch(s, *ls, ep, *p, p->reader.take(), live(pending) == 1);
      }
    }
    now = Clock::now();
    for (auto& p : pending)
      if (!p->done && past_limit(*s, *p, now)) expire(*s, ep, *p);
    // A connection's memory (its body, its answer) goes with it here.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const auto& p) { return p->done; }),
                  pending.end());
  }
  for (auto& p : pending) {
    if (p->done) continue;
    close_listed(*s, *p, false);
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
