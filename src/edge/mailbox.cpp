/*
 * Passes flags and queued commands to one owner thread, with an eventfd to wake it. Senders store
 * their flag or message before ringing, and take() empties the eventfd before it looks. A message
 * that arrives in between therefore leaves the descriptor readable, and the next poll returns at
 * once.
 */
#include "edge/mailbox.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavix::edge {

Mailbox::Mailbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Mailbox::~Mailbox() {
  if (fd_ >= 0) ::close(fd_);
}

void Mailbox::ring() {
  std::uint64_t one = 1;
  // A full counter or a closed descriptor only loses a redundant wake-up.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void Mailbox::wake() {
  woken_.store(true);
  wakes_.fetch_add(1);
  ring();
}

void Mailbox::quit() {
  quit_.store(true);
  ring();
}

void Mailbox::post(std::uint32_t kind, std::int64_t arg) {
  {
    std::lock_guard lk(mu_);
    posted_.emplace_back(kind, arg);
  }
  ring();
}

Mailbox::Taken Mailbox::take() {
  std::uint64_t drain = 0;
  [[maybe_unused]] auto n = ::read(fd_, &drain, sizeof drain);
  Taken t;
  // Several wakes before a take merge into one. The quit flag is only read, so each later take
  // reports it again.
  t.woken = woken_.exchange(false);
  t.quit = quit_.load();
  std::lock_guard lk(mu_);
  t.posted.swap(posted_);
  return t;
}

Mailbox::Taken Mailbox::wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd p{fd_, POLLIN, 0};
  int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  if (!quit_.load() && !woken_.load()) {
    std::unique_lock lk(mu_);
    bool empty = posted_.empty();
    lk.unlock();
    if (empty) ::poll(&p, 1, ms);
  }
  return take();
}

}  // namespace tavix::edge
