// The clipboard listener: every owner change of the clipboard becomes an
// empty notification for the worker thread "dock-clipboard", which takes
// a burst of them as one change, checks the clipEnabled preference, reads
// the clipboard once and files what it found in the history. A change that
// gives nothing (the program's own write among them) is read once more
// 60 ms later, for owners that announce themselves before they can answer.
//
// Threads: notify() is safe from any thread and never blocks (the port
// calls it on the main thread). round() and the worker run on the worker
// thread only; the worker is a platform::LoopThread whose stop closes the
// queue. stop() (the exit) and the destructor close it and wait for the
// worker until LoopThread::kDestroyWait; a second stop waits for nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/result.h"
#include "core/clock.h"
#include "platform/clipboard.h"
#include "platform/loop_thread.h"

namespace tavix::clipboard {
class ClipHistory;
}

namespace tavix::clipcapture {

inline constexpr std::chrono::milliseconds kSecondLook{60};

struct ListenerDeps {
  platform::ClipboardPort* port = nullptr;
  clipboard::ClipHistory* history = nullptr;
  const std::atomic<std::uint32_t>* own_seq = nullptr;
  Clock* clock = nullptr;
  // The clipEnabled preference, read anew before every capture.
  std::function<bool()> enabled;
};

class ClipListener {
 public:
  explicit ClipListener(ListenerDeps deps);
  ~ClipListener();
  ClipListener(const ClipListener&) = delete;
  ClipListener& operator=(const ClipListener&) = delete;

  // Watches the clipboard and starts the worker; logs its own failures
  // ("[clip] 无法监听剪贴板：{e}", "[clip] worker not started: {e}") and
  // returns whether the watch stands (the history's `listening` flag).
  bool start();

  void notify();
  // One round of the worker: waits for a notification, takes every queued
  // one with it, then captures (when enabled). False once the queue closed.
  bool round();
  void close();
  // close(), then waits for the worker.
  void stop();

 private:
  void capture_and_store(bool second_look);

  ListenerDeps deps_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t pending_ = 0;  // under mu_
  bool closed_ = false;        // under mu_
  platform::LoopThread worker_;  // last: stopped before the rest goes
};

}  // namespace tavix::clipcapture
