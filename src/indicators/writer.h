// One writer per indicator host: frames queue here and a thread of the
// writer's own writes them to the host's standard input, so no caller (the
// supervisor under the run table's lock, the HTTP workers) ever waits for a
// host that has stopped reading. The queue is bounded; a frame that finds it
// full is dropped like a failed write, and the first drop is logged.
//
// Threads: push() and close() are safe from any thread. The writer thread
// (a platform::LoopThread whose stop is close()) owns the descriptor and
// closes it when it ends. The queue is shared with the thread, so a thread
// still blocked in a write when the destructor's wait runs out is left
// behind safely.
#pragma once

#include <memory>
#include <string>

#include "platform/loop_thread.h"

namespace tavix::indicators {

inline constexpr std::size_t kWriteQueue = 256;  // frames

class FrameWriter {
 public:
  explicit FrameWriter(int fd);  // takes the descriptor
  ~FrameWriter();                // close(), then waits for the thread
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues one line (a frame with its line feed); false when it was dropped.
  bool push(std::string line);
  // Frames still queued are written; later pushes are dropped.
  void close();

 private:
  struct Queue;
  std::shared_ptr<Queue> q_;
  platform::LoopThread thread_;
};

}  // namespace tavix::indicators
