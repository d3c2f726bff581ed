#include "indicators/writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/log.h"

namespace tavix::indicators {

FrameWriter::FrameWriter(int fd) : fd_(fd) {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    broken_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

FrameWriter::~FrameWriter() {
  close();
  if (thread_.joinable()) thread_.join();
}

bool FrameWriter::push(std::string line) {
  {
    std::lock_guard lk(mu_);
    if (closing_ || broken_) return false;
    if (queue_.size() >= kWriteQueue) {
      if (!drop_logged_) log_line("host", "the host is not reading: frames dropped");
      drop_logged_ = true;
      return false;
    }
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
  return true;
}

void FrameWriter::close() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cv_.notify_one();
}

void FrameWriter::loop() {
  // A host that went away turns a write into EPIPE instead of a signal that
  // would end the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) break;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    std::size_t done = 0;
    bool failed = false;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    lk.lock();
    if (failed) {
      broken_ = true;
      queue_.clear();
      break;
    }
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tavix::indicators
