#include "core/owned_threads.h"

#include "core/ui_state.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tavix {

OwnedThreads::OwnedThreads(std::size_t limit) : limit_(limit), c_(std::make_shared<Control>()) {}

OwnedThreads::~OwnedThreads() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lk(c_->mu);
    c_->ended.wait(lk, [&] {
      // The calling job, when there is one, ends only after this returns.
      const bool mine = std::any_of(threads_.begin(), threads_.end(),
                                    [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      return c_->running == (mine ? 1u : 0u);
    });
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // this job is at its end: it only reports that to c_
    else if (t.joinable())
      t.join();
  }
}

Status OwnedThreads::start(std::function<void()> body) {
  std::unique_lock lk(c_->mu);
  reap_locked(lk);
  if (c_->running >= limit_) {
    lk.unlock();
    return err("too many threads");  // body destroyed here, outside the lock
  }
  try {
    // The job speaks the language of the program that started it.
    threads_.emplace_back([c = c_, body = std::move(body), ui = current_ui()]() mutable {
      set_current_ui(ui);
      body();
      // The body's captures go before the end is reported: they may hold
      // what the owner waits to release.
      body = nullptr;
      std::lock_guard g(c->mu);
      c->done.push_back(std::this_thread::get_id());
      --c->running;
      c->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  ++c_->running;
  return {};
}

void OwnedThreads::reap_locked(std::unique_lock<std::mutex>& lk) {
  if (c_->done.empty()) return;
  std::vector<std::thread> finished;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (std::find(c_->done.begin(), c_->done.end(), it->get_id()) != c_->done.end()) {
      finished.push_back(std::move(*it));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  c_->done.clear();
  // A finished job has only its report's unlock left: joining is quick,
  // but it needs the lock given back.
  lk.unlock();
  for (auto& t : finished) t.join();
  lk.lock();
}

void OwnedThreads::join() {
  std::unique_lock lk(c_->mu);
  c_->ended.wait(lk, [&] { return c_->running == 0; });
  reap_locked(lk);
}

bool OwnedThreads::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock lk(c_->mu);
  const bool none = c_->ended.wait_for(lk, bound, [&] { return c_->running == 0; });
  reap_locked(lk);
  return none;
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lk(c_->mu);
  return c_->running;
}

}  // namespace tavix
