// A worker thread's message queue, woken through an eventfd.
//
// Threads: wake() and quit() are safe from any thread, allocate nothing and
// take no lock, so the pointer hook may call them while the pointer is
// frozen. post() (commands with an argument) takes the queue's lock and may
// allocate; it is for the other threads. wait() belongs to the owner thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tavix::edge {

class Mailbox {
 public:
  Mailbox();
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  bool ok() const { return fd_ >= 0; }
  // New work is pending in the shared state.
  void wake();
  // Ends the owner's loop.
  void quit();
  // A command with an argument (the media transport, a level to show).
  void post(std::uint32_t kind, std::int64_t arg);

  struct Taken {
    bool woken = false;
    bool quit = false;
    std::deque<std::pair<std::uint32_t, std::int64_t>> posted;
  };
  // Blocks until something arrives or the timeout passes (none: forever).
  Taken wait(std::optional<std::chrono::milliseconds> timeout);
  // What is there now, without blocking.
  Taken take();

  int fd() const { return fd_; }
  std::uint64_t wakes() const { return wakes_.load(); }

 private:
  void ring();
  int fd_ = -1;
  std::atomic<bool> woken_{false}, quit_{false};
  std::atomic<std::uint64_t> wakes_{0};
  std::mutex mu_;
  std::deque<std::pair<std::uint32_t, std::int64_t>> posted_;
};

}  // namespace tavix::edge
