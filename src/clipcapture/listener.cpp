/*
 * Carries clipboard change notices to a worker thread and files what a capture finds. notify() and
 * close() change pending_ and closed_ under mu_, round() sleeps on them, and start() has the
 * worker repeat round() until it answers false.
 */
#include "clipcapture/listener.h"

#include "clipboard/history.h"
#include "clipcapture/capture.h"
#include "core/log.h"

namespace tavix::clipcapture {

ClipListener::ClipListener(ListenerDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = &real_clock();
}

ClipListener::~ClipListener() { stop(); }

void ClipListener::stop() {
  close();
  (void)worker_.stop_and_join(platform::LoopThread::kDestroyWait);
}

bool ClipListener::start() {
  if (!deps_.port) return false;
  if (Status s = deps_.port->watch([this] { notify(); }); !s) {
    log_raw("[clip] 无法监听剪贴板：" + s.error());
    return false;
  }
  Status t = worker_.start("dock-clipboard", [this](const platform::StopToken& stop) {
    // The worker sleeps in round() on cv_, so a stop request has to go through close() to wake it.
    stop.set_quit_action([this] { close(); });
    while (round()) {
    }
  });
  if (!t) log_raw("[clip] worker not started: " + t.error());
  return true;
}

void ClipListener::notify() {
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  cv_.notify_one();
}

void ClipListener::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ClipListener::round() {
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return pending_ > 0 || closed_; });
    if (closed_) return false;
    // Three notices before the wake-up give one capture; one that arrives during a capture raises
    // the count from 0 to 1 and earns another round.
    pending_ = 0;  // the whole burst is one change
  }
  if (deps_.enabled && !deps_.enabled()) return true;
  capture_and_store(false);
  return true;
}

void ClipListener::capture_and_store(bool second_look) {
  auto r = capture_clipboard(*deps_.port, *deps_.own_seq, *deps_.clock);
  if (!r) {
    log_raw("[clip] " + r.error());
    return;
  }
  if (*r) {
    (void)deps_.history->store(**r);
    return;
  }
  if (second_look) return;
  deps_.clock->sleep_for(kSecondLook);
  capture_and_store(true);
}

}  // namespace tavix::clipcapture
