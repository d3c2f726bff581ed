/*
 * Moves bytes over a non-blocking socket while bounding how long a call may wait for the peer.
 * Reading, writing and sendfile share one loop shape: system call, wait() on EAGAIN, then the call
 * again. wait() merges the I/O time-out, the deadline and the write floor into one poll, and
 * note_written() feeds that floor with the bytes that went out. The generic Stream::send_file
 * needs no socket, as it goes through the stream's own write().
 */
#include "http/stream.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavix::http {

bool is_timeout_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

std::string io_error_text(int error) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return text ? std::string(text) : "I/O error " + std::to_string(error);
}

int SocketStream::wait(short events) {
  std::optional<Clock::time_point> until = deadline_;
  // The floor becomes a point in time: the moment the bytes counted so far stop averaging
  // floor_rate_. With a rate of 1024 and 10240 bytes counted, that is 1 + 10 = 11 seconds after
  // floor_from_. Waits to read ignore it.
  if ((events & POLLOUT) && floor_rate_ > 0) {
    auto floor = floor_from_ + std::chrono::seconds(1) +
                 std::chrono::milliseconds(floor_written_ * 1000 / floor_rate_);
    until = until ? std::min(*until, floor) : floor;
  }
  for (;;) {
    auto limit = io_timeout_;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      // duration_cast rounds down, so the added millisecond keeps poll from waking just short of
      // the limit.
      limit = std::min(limit, left + std::chrono::milliseconds(1));
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(limit.count(), 1 << 30)));
    if (r > 0) return 0;  // ready, or an error/hang-up the next call reports
    if (r == 0) {
      // A poll shortened by the deadline or the floor that still woke early goes round again; a
      // full io_timeout_ without readiness ends the wait.
      if (until && Clock::now() < *until && limit < io_timeout_) continue;
      return ETIMEDOUT;
    }
    if (errno != EINTR) return errno;
  }
}

void SocketStream::note_written(size_t n) {
  // Bytes sent before floor_from_ are not counted, so a fast start earns no credit for a later
  // stall.
  if (floor_rate_ > 0 && Clock::now() >= floor_from_) floor_written_ += n;
}

// Each call tries the socket first and waits only when it would block, so
// the usual case costs one system call.
IoResult SocketStream::read(char* buf, size_t max) {
  // Checked before the socket, since bytes already waiting there would otherwise let a read
  // succeed after the deadline.
  if (deadline_ && Clock::now() >= *deadline_) return {0, ETIMEDOUT};
  for (;;) {
    ssize_t n = ::recv(fd_, buf, max, MSG_DONTWAIT);
    if (n >= 0) return {static_cast<size_t>(n), 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, errno};
    if (int e = wait(POLLIN)) return {0, e};
  }
}

IoResult SocketStream::write(const char* data, size_t len) {
  if (deadline_ && Clock::now() >= *deadline_) return {0, ETIMEDOUT};
  for (;;) {
    ssize_t n = ::send(fd_, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      note_written(static_cast<size_t>(n));
      return {static_cast<size_t>(n), 0};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, errno};
    if (int e = wait(POLLOUT)) return {0, e};
  }
}

}  // namespace tavix::http

namespace tavix::http {

int Stream::send_file(int file_fd, uint64_t& offset, uint64_t len) {
  char buf[65536];
  while (len > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(len, sizeof buf));
    // pread takes the offset explicitly, so the descriptor's own file position is neither used nor
    // moved.
    ssize_t n = ::pread(file_fd, buf, want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file is shorter than announced
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      IoResult r = write(buf + done, static_cast<size_t>(n) - done);
      if (!r.ok()) {
        if (r.error == EINTR) continue;
        return r.error;
      }
      if (r.n == 0) return EPIPE;
      done += r.n;
    }
    offset += static_cast<uint64_t>(n);
    len -= static_cast<uint64_t>(n);
  }
  return 0;
}

int SocketStream::send_file(int file_fd, uint64_t& offset, uint64_t len) {
  while (len > 0) {
    if (deadline_ && Clock::now() >= *deadline_) return ETIMEDOUT;
    off_t off = static_cast<off_t>(offset);
    // At most 4 MiB a call, so the deadline is looked at again between the pieces of a large file.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(len, 1u << 22));
    // The socket is non-blocking: a full send buffer answers EAGAIN at once.
    ssize_t n = ::sendfile(fd_, file_fd, &off, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (int e = wait(POLLOUT)) return e;
      continue;
    }
    if (n == 0) return EIO;  // the file is shorter than announced
    note_written(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    len -= static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace tavix::http
