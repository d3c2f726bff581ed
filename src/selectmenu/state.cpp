/*
 * Keeps the select menu's shared state and turns raw left-button events into queued messages. A
 * press is either swallowed as the confirm of the guided card or remembered, and the release after
 * it decides by distance and time whether a drag is queued. The two handlers must see the events
 * in order, because the press reaches the release through the press and swallow atomics.
 * LeftGrab::sync() has to follow a change of visible, guide_on or guide_armed, since the grab is
 * derived from those three.
 */
#include "selectmenu/state.h"

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "selectmenu/limits.h"

namespace tavix::selectmenu {

void SelectQueue::send(const SelectMsg& m) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    q_.push_back(m);
  }
  cv_.notify_one();
}

std::optional<SelectMsg> SelectQueue::take() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
  // Waking to an empty queue means it was closed; messages queued before close() are still handed
  // out first.
  if (q_.empty()) return std::nullopt;
  SelectMsg m = q_.front();
  q_.pop_front();
  return m;
}

void SelectQueue::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool SelectQueue::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::vector<std::string> SelectState::exclude() const {
  std::shared_lock lk(exclude_mu_);
  return exclude_;
}

void SelectState::set_exclude(std::vector<std::string> names) {
  std::unique_lock lk(exclude_mu_);
  exclude_ = std::move(names);
}

bool SelectState::excluded(const std::string& exe) const {
  std::shared_lock lk(exclude_mu_);
  return std::find(exclude_.begin(), exclude_.end(), exe) != exclude_.end();
}

std::optional<SelectPayload> SelectState::payload() const {
  std::lock_guard lk(payload_mu_);
  return payload_;
}

void SelectState::set_payload(SelectPayload p) {
  std::lock_guard lk(payload_mu_);
  payload_ = std::move(p);
}

std::optional<SelectCard> SelectState::card(std::uint32_t i) const {
  std::lock_guard lk(payload_mu_);
  if (!payload_ || payload_->cards.size() <= i) return std::nullopt;
  return payload_->cards[i];
}

std::optional<SelectState::time_point> SelectState::deadline() const {
  std::lock_guard lk(deadline_mu_);
  return deadline_;
}

void SelectState::set_deadline(std::optional<time_point> t) {
  std::lock_guard lk(deadline_mu_);
  deadline_ = t;
}

void LeftGrab::set_setter(std::function<void(bool on)> setter) {
  std::lock_guard lk(mu_);
  setter_ = std::move(setter);
}

void LeftGrab::sync(const SelectState& s) {
  std::lock_guard lk(mu_);
  bool want = s.visible.load() && s.guide_on.load() && s.guide_armed.load();
  if (held_.load() == want) return;
  held_ = want;
  if (setter_) setter_(want);
}

namespace {
const char* tf(bool b) { return b ? "true" : "false"; }
}  // namespace

bool select_left_button(SelectState& s, SelectQueue& q, LeftGrab& grab, std::int32_t x, std::int32_t y,
                        std::uint32_t time, bool injected) {
  if (!s.enabled.load()) return false;
  bool on_popup = false;
  if (s.visible.load()) {
    Rect r = s.popup_rect();
    on_popup = r.left <= x && x < r.right && r.top <= y && y < r.bottom;
    log_line("sel", "左键 (" + std::to_string(x) + ", " + std::to_string(y) + ")：弹窗上=" + tf(on_popup) +
                        " 引导=" + tf(s.guide_on.load()) + " 已备=" + tf(s.guide_armed.load()) + " 第 " +
                        std::to_string(s.guide_index.load() + 1) + "/" + std::to_string(s.card_count.load()) + " 项");
  }
  // Such a press also clears an older pending one, so the release that follows can't be taken for
  // the end of a drag.
  if (injected || on_popup) {
    s.press_pending = false;
    return false;
  }
  s.press_x = x;
  s.press_y = y;
  s.press_time = time;
  s.press_pending = true;
  std::uint32_t idx = s.guide_index.load();
  if (s.visible.load() && s.guide_on.load() && s.guide_armed.load() && idx < s.card_count.load()) {
    // Switched off before the message is queued, so a second click that comes before the worker
    // handles it can't confirm again; the sync() below then gives up the grab.
    s.guide_on = false;
    s.guide_armed = false;
    s.press_pending = false;
    s.swallow_time = time;
    s.swallow_up = true;
    q.send({MsgKind::Confirm, static_cast<std::int32_t>(idx), 0, 0, 0});
    grab.sync(s);
    return true;
  }
  return false;
}

bool select_left_release(SelectState& s, SelectQueue& q, std::int32_t x, std::int32_t y, std::uint32_t time) {
  // The exchange clears the flag even when the release comes too late, so one confirm swallows at
  // most one release. The unsigned difference stays right when the X time wraps.
  if (s.swallow_up.exchange(false) && time - s.swallow_time.load() < kSwallowUpMs) {
    s.press_pending = false;
    return true;
  }
  if (!s.press_pending.exchange(false)) return false;
  std::int32_t px = s.press_x.load(), py = s.press_y.load();
  // Moving past the limit on one axis is enough, as a selection along a single line hardly moves
  // vertically.
  if (std::abs(x - px) <= kDragMinPx && std::abs(y - py) <= kDragMinPx) return false;
  if (time - s.press_time.load() < kDragMinMs) return false;
  q.send({MsgKind::Drag, px, py, x, y, s.press_time.load()});
  // The drag is only observed: false lets its release go on to the program under the pointer.
  return false;
}

}  // namespace tavix::selectmenu
