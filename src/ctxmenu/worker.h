// The context menu's worker, "dock-ctx-worker": it turns the hook's
// messages into menus. It logs every message, waits out the long-press
// threshold (looking every 20 ms, on the injected clock), asks for the text
// selected at the press, runs each show to completion and performs every
// hide asked for with Close, in message order.
//
// Threads: send() is safe from any thread and never waits beyond the
// queue's lock, which the worker holds only to take a message. start() and
// stop() belong to the main thread. Everything else runs on the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "ctxmenu/hook.h"
#include "platform/loop_thread.h"

namespace tavix::ctxmenu {

using TextReply = std::future<std::optional<std::string>>;

// What the worker has shown and hidden (the menu window, CtxMenuWindow).
class MenuSurface {
 public:
  virtual ~MenuSurface() = default;
  // An error text when nothing could be shown.
  virtual std::optional<std::string> show(const CtxHit& hit, std::optional<std::string> text, std::int32_t x,
                                          std::int32_t y) = 0;
  virtual void dismiss(const std::string& reason, const std::optional<HookEvent>& event,
                       const std::optional<Instant>& shown_at) = 0;
};

struct WorkerDeps {
  CtxShared* shared = nullptr;
  Clock* clock = nullptr;
  MenuSurface* surface = nullptr;
  // The pointer now, physical pixels; none when it cannot be read.
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> pointer;
  // The text selected at a point, at most max characters; none when the
  // sampler does not run.
  std::function<std::optional<TextReply>(std::int32_t x, std::int32_t y, std::int32_t max)> ask_text;
  std::function<void(const std::string&)> log;  // a "[ctx]" line
};

inline constexpr std::chrono::milliseconds kHoldLook{20};
inline constexpr std::chrono::milliseconds kTextWait{200};
inline constexpr std::int32_t kPressTextMax = 256;
inline constexpr std::int32_t kHoldTextMax = 4000;
inline constexpr std::int32_t kHoldSlackPx = 4;

class CtxWorker {
 public:
  explicit CtxWorker(WorkerDeps deps);
  ~CtxWorker();
  CtxWorker(const CtxWorker&) = delete;
  CtxWorker& operator=(const CtxWorker&) = delete;

  Status start();
  void send(CtxMsg m);
  // Tells the worker to end; does not wait.
  void request_stop() { thread_.request_stop(); }
  void stop();

 private:
  struct PendingHold {
    std::optional<TextReply> reply;
    CtxHit hit;
    Clock::time_point start;
    HookEvent event;
    std::uint32_t up_count = 0;
  };
  void run();
  void handle(CtxMsg& m);
  void decide(PendingHold& h);
  std::optional<std::string> wait_text(std::optional<TextReply>& r);
  void show(const CtxHit& hit, std::optional<std::string> text, const HookEvent& e);

  WorkerDeps deps_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<CtxMsg> queue_;
  bool quit_ = false;
  std::optional<PendingHold> pending_;
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::ctxmenu
