/*
 * Moves lines from a mutex-guarded queue to a descriptor on a thread of its own. push adds a line
 * and wakes loop, which takes one line at a time and writes it with the lock released. Both
 * closing and broken make push refuse, but closing lets the queued lines go out first, while
 * broken discards them.
 */
#include "indicators/writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log.h"

namespace tavix::indicators {

struct FrameWriter::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool closing = false;
  bool broken = false;
  bool drop_logged = false;
  int fd = -1;

  void close() {
    {
      std::lock_guard lk(mu);
      closing = true;
    }
    cv.notify_one();
  }

  void loop() {
    // A host that went away turns a write into EPIPE instead of a signal that
    // would end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [this] { return closing || !lines.empty(); });
      // An empty queue after the wait means closing is set, so the thread ends only once the lines
      // have been drained.
      if (lines.empty()) break;
      std::string line = std::move(lines.front());
      lines.pop_front();
      // Holding the lock during a write that blocks would make every push wait for the host.
      lk.unlock();
      std::size_t done = 0;
      bool failed = false;
      while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        // A pipe may take only part of a line; the next round continues behind the bytes already
        // written.
        done += static_cast<std::size_t>(n);
      }
      lk.lock();
      if (failed) {
        broken = true;
        lines.clear();
        break;
      }
    }
    ::close(fd);
    fd = -1;
  }
};

FrameWriter::FrameWriter(int fd) : q_(std::make_shared<Queue>()) {
  q_->fd = fd;
  Status s = thread_.start("dock-host-write", [q = q_](const platform::StopToken& stop) {
    stop.set_quit_action([q] { q->close(); });
    q->loop();
  });
  // Without a thread nobody else would close the descriptor, so it is closed here, and broken
  // makes later pushes return false.
  if (!s.ok()) {
    q_->broken = true;
    if (q_->fd >= 0) ::close(q_->fd);
    q_->fd = -1;
  }
}

FrameWriter::~FrameWriter() {
  close();
  (void)thread_.stop_and_join(platform::LoopThread::kDestroyWait);
}

bool FrameWriter::push(std::string line) {
  {
    std::lock_guard lk(q_->mu);
    if (q_->closing || q_->broken) return false;
    if (q_->lines.size() >= kWriteQueue) {
      if (!q_->drop_logged) log_line("host", "the host is not reading: frames dropped");
      // Never reset, so one writer logs at most one drop.
      q_->drop_logged = true;
      return false;
    }
    q_->lines.push_back(std::move(line));
  }
  q_->cv.notify_one();
  return true;
}

void FrameWriter::close() { q_->close(); }

}  // namespace tavix::indicators
