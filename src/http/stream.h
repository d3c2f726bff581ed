// A connected byte stream, as the reader and writer see it, and its socket
// form. A stream is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavix::http {

// The outcome of one read or write: bytes moved, or an errno value.
struct IoResult {
  size_t n = 0;
  int error = 0;  // 0 on success
  bool ok() const { return error == 0; }
};

// True for the errors that mean "would block" or "timed out".
bool is_timeout_error(int error);
// The system's text for an errno value.
std::string io_error_text(int error);

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at most `max` bytes; n == 0 with no error is the end of the stream.
  virtual IoResult read(char* buf, size_t max) = 0;
  // Writes some of the bytes; n == 0 with no error means nothing was accepted.
  virtual IoResult write(const char* data, size_t len) = 0;
  // Sends `len` bytes of the open file `file_fd` from `offset`; moves the
  // offset on. The default reads them through a buffer and writes them.
  // Returns an error, also when the file ends early.
  virtual int send_file(int file_fd, uint64_t& offset, uint64_t len);
};

using Clock = std::chrono::steady_clock;

// A connected socket. Each read and write waits at most `io_timeout`, and
// none goes past the deadline when one is set; both end in ETIMEDOUT. The
// descriptor must be non-blocking (the server's are); the stream does not
// own it.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd, std::chrono::milliseconds io_timeout = std::chrono::seconds(20))
      : fd_(fd), io_timeout_(io_timeout) {}

  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // Writes must keep moving: from `from` on, a wait to write fails with
  // ETIMEDOUT once the bytes written since then fall below `rate` a second
  // on average (one second's worth in hand). rate 0: no floor.
  void set_write_floor(Clock::time_point from, size_t rate) {
    floor_from_ = from;
    floor_rate_ = rate;
    floor_written_ = 0;
  }
  void set_io_timeout(std::chrono::milliseconds t) { io_timeout_ = t; }
  int fd() const { return fd_; }

  IoResult read(char* buf, size_t max) override;
  IoResult write(const char* data, size_t len) override;
  // With sendfile: to a peer that has gone it fails with EPIPE and also
  // raises SIGPIPE at the calling thread, so call it on a thread that blocks
  // SIGPIPE (every HttpServer thread does).
  int send_file(int file_fd, uint64_t& offset, uint64_t len) override;

 private:
  // Waits until the socket is ready for `events`; 0 or an errno value.
  int wait(short events);
  void note_written(size_t n);

  int fd_;
  std::chrono::milliseconds io_timeout_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point floor_from_{};
  size_t floor_rate_ = 0;
  uint64_t floor_written_ = 0;
};

}  // namespace tavix::http
