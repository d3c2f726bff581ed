// The select menu's shared state and the two left-button handlers the
// pointer hook calls.
//
// Threads: the handlers run on the hook thread "dock-ctx-hook" inside the
// handling of one raw button event; they read and write atomics only, write
// one log line while the stack is shown, and queue a message (a short lock
// on the queue); they never wait for the worker. The worker
// ("dock-select-worker"), the guide ("dock-select-guide") and the page
// commands share the rest: single values are atomics, each read and written
// on its own (readers tolerate a mix of old and new values of POPUP_RECT for
// the instant of an update); the exclusion list, the payload and the
// deadline each sit behind a lock of their own, held only for a copy or a
// replacement, never two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "records/dock.h"
#include "records/menu.h"

namespace tavix::selectmenu {

enum class MsgKind : std::uint32_t { Drag = 0, Confirm = 1, Hide = 2, Quit = 3 };

struct SelectMsg {
  MsgKind kind = MsgKind::Hide;
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  std::uint32_t time = 0;  // Drag: the press's X time (the PRIMARY rule)
};

// The worker's queue: unbounded, many senders, one taker. A send after the
// queue closed is dropped.
class SelectQueue {
 public:
  void send(const SelectMsg& m);
  // Blocks for the next message; none once closed and drained.
  std::optional<SelectMsg> take();
  // Messages sent before stay; later sends are dropped.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SelectMsg> q_;
  bool closed_ = false;
};

struct SelectState {
  using time_point = std::chrono::steady_clock::time_point;

  std::atomic<bool> enabled{false};    // SELECT_ENABLED
  std::atomic<bool> stopping{false};   // SELECT_STOPPING
  std::atomic<std::uint32_t> timeout_ms{4000};

  std::atomic<bool> visible{false};    // POPUP_VISIBLE
  std::atomic<bool> guide_on{false};
  std::atomic<bool> guide_armed{false};
  std::atomic<std::uint32_t> guide_index{0};
  std::atomic<std::uint32_t> card_count{0};
  std::atomic<std::uint32_t> target_pid{0};
  std::atomic<std::int32_t> rect_left{0}, rect_top{0}, rect_right{0}, rect_bottom{0};
  std::atomic<std::uint32_t> popup_dpi{96};

  std::atomic<bool> press_pending{false};
  std::atomic<std::int32_t> press_x{0}, press_y{0};
  std::atomic<std::uint32_t> press_time{0};
  std::atomic<bool> swallow_up{false};
  std::atomic<std::uint32_t> swallow_time{0};

  // The excluded program names: trimmed, ASCII lower-case, none empty.
  std::vector<std::string> exclude() const;
  void set_exclude(std::vector<std::string> names);
  bool excluded(const std::string& exe) const;

  std::optional<SelectPayload> payload() const;
  void set_payload(SelectPayload p);
  // Card i of the payload, when it has one.
  std::optional<SelectCard> card(std::uint32_t i) const;

  std::optional<time_point> deadline() const;
  void set_deadline(std::optional<time_point> t);
  // Runs f on the deadline under its lock (the guide's read-and-update).
  template <typename F>
  auto with_deadline(F&& f) {
    std::lock_guard lk(deadline_mu_);
    return f(deadline_);
  }

  Rect popup_rect() const { return {rect_left.load(), rect_top.load(), rect_right.load(), rect_bottom.load()}; }
  void set_popup_rect(const Rect& r) {
    rect_left = r.left;
    rect_top = r.top;
    rect_right = r.right;
    rect_bottom = r.bottom;
  }

 private:
  mutable std::shared_mutex exclude_mu_;
  std::vector<std::string> exclude_;
  mutable std::mutex payload_mu_;
  std::optional<SelectPayload> payload_;
  mutable std::mutex deadline_mu_;
  std::optional<time_point> deadline_;
};

// The left-button grab: held exactly while a guided confirm could swallow a
// press (stack shown, guide on and armed), so no other left click ever
// waits on the program. sync() compares with what was last asked and asks
// the setter only on a change; safe from any thread (the setter must be).
class LeftGrab {
 public:
  explicit LeftGrab(std::function<void(bool on)> setter = {}) : setter_(std::move(setter)) {}
  void set_setter(std::function<void(bool on)> setter);
  void sync(const SelectState& s);
  bool held() const { return held_.load(); }

 private:
  std::mutex mu_;  // orders the setter calls with the comparisons
  std::function<void(bool on)> setter_;
  std::atomic<bool> held_{false};
};

// The press handler: true swallows the press.
bool select_left_button(SelectState& s, SelectQueue& q, LeftGrab& grab, std::int32_t x, std::int32_t y,
                        std::uint32_t time, bool injected);
// The release handler: true swallows the release.
bool select_left_release(SelectState& s, SelectQueue& q, std::int32_t x, std::int32_t y, std::uint32_t time);

}  // namespace tavix::selectmenu
