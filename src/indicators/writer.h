// One writer per indicator host: frames queue here and a thread of the
// writer's own writes them to the host's standard input, so no caller (the
// supervisor under the run table's lock, the HTTP workers) ever waits for a
// host that has stopped reading. The queue is bounded; a frame that finds it
// full is dropped like a failed write, and the first drop is logged.
//
// Threads: push() and close() are safe from any thread. The writer thread
// owns the descriptor and closes it when it ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tavix::indicators {

inline constexpr std::size_t kWriteQueue = 256;  // frames

class FrameWriter {
 public:
  explicit FrameWriter(int fd);  // takes the descriptor
  ~FrameWriter();                // close(), then joins the thread
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues one line (a frame with its line feed); false when it was dropped.
  bool push(std::string line);
  // Frames still queued are written; later pushes are dropped.
  void close();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool broken_ = false;
  bool drop_logged_ = false;
  int fd_;
  std::thread thread_;
};

}  // namespace tavix::indicators
